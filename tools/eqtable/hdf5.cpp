#include <hdf5.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "io/replace.h"
#include "tools/eqtable/output.h"

namespace eqtable {

namespace {

// Closes an HDF5 handle on scope exit.
struct Handle {
    hid_t id;
    herr_t (*close)(hid_t);
    ~Handle() {
        if (id >= 0) close(id);
    }
};

void check(herr_t status, const std::string& what) {
    if (status < 0) throw std::runtime_error("HDF5: cannot write " + what);
}

void text_attribute(hid_t obj, const std::string& name, const std::string& value) {
    Handle type{H5Tcopy(H5T_C_S1), H5Tclose};
    check(H5Tset_size(type.id, std::max<std::size_t>(value.size(), 1)), name);
    check(H5Tset_strpad(type.id, H5T_STR_NULLTERM), name);
    Handle space{H5Screate(H5S_SCALAR), H5Sclose};
    Handle attr{H5Acreate2(obj, name.c_str(), type.id, space.id, H5P_DEFAULT, H5P_DEFAULT), H5Aclose};
    if (attr.id < 0) throw std::runtime_error("HDF5: cannot create attribute " + name);
    const std::string v = value.empty() ? std::string(1, '\0') : value;
    check(H5Awrite(attr.id, type.id, v.data()), name);
}

void number_attribute(hid_t obj, const std::string& name, const std::vector<double>& values) {
    const hsize_t n = values.size();
    Handle space{values.size() == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr), H5Sclose};
    Handle attr{H5Acreate2(obj, name.c_str(), H5T_NATIVE_DOUBLE, space.id, H5P_DEFAULT, H5P_DEFAULT), H5Aclose};
    if (attr.id < 0) throw std::runtime_error("HDF5: cannot create attribute " + name);
    check(H5Awrite(attr.id, H5T_NATIVE_DOUBLE, values.data()), name);
}

// A dataset with no modification times: the same table gives the same bytes.
hid_t create_dataset(hid_t file, const std::string& name, const std::vector<hsize_t>& dims, hid_t type) {
    Handle space{H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose};
    Handle props{H5Pcreate(H5P_DATASET_CREATE), H5Pclose};
    H5Pset_obj_track_times(props.id, false);
    const hid_t set = H5Dcreate2(file, name.c_str(), type, space.id, H5P_DEFAULT, props.id, H5P_DEFAULT);
    if (set < 0) throw std::runtime_error("HDF5: cannot create dataset " + name);
    return set;
}

void dataset(hid_t file, const std::string& name, const std::vector<hsize_t>& dims, const void* data, hid_t type,
             const std::string& unit) {
    Handle set{create_dataset(file, name, dims, type), H5Dclose};
    check(H5Dwrite(set.id, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), name);
    if (!unit.empty()) text_attribute(set.id, "units", unit);
}

// A column written a block of the outermost axis at a time, so that only
// one block of its values is held.
void column_dataset(hid_t file, const Column& c, const std::vector<hsize_t>& dims) {
    Handle set{create_dataset(file, c.name, dims, H5T_NATIVE_DOUBLE), H5Dclose};
    std::vector<hsize_t> start(dims.size(), 0), count = dims;
    count[0] = 1;
    std::size_t block = 1;
    for (std::size_t d = 1; d < dims.size(); ++d) block *= dims[d];
    std::vector<double> v(block);
    Handle memory{H5Screate_simple(static_cast<int>(count.size()), count.data(), nullptr), H5Sclose};
    Handle space{H5Dget_space(set.id), H5Sclose};
    for (hsize_t i = 0; i < dims[0]; ++i) {
        const std::size_t first = static_cast<std::size_t>(i) * block;
        for (std::size_t n = 0; n < block; ++n) v[n] = c.value(first + n);
        start[0] = i;
        check(H5Sselect_hyperslab(space.id, H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr), c.name);
        check(H5Dwrite(set.id, H5T_NATIVE_DOUBLE, memory.id, space.id, H5P_DEFAULT, v.data()), c.name);
    }
    if (!c.unit.empty()) text_attribute(set.id, "units", c.unit);
}

}  // namespace

namespace {

// Writes the file through `fill` under the temporary name that
// replace_file_by_name made exclusively, and renames it when complete: the
// HDF5 library never opens the target's name itself.
void write_image(const std::string& path, const std::function<void(hid_t file)>& fill_file) {
    // A file whose writing failed stays open in the library, which would
    // write it again (and crash) when it shuts down at exit.
    H5dont_atexit();
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    std::string failed;  // why the file could not be made
    auto make = [&](const std::string& temporary) {
        Handle file{H5Fcreate(temporary.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose};
        if (file.id < 0) throw std::runtime_error("cannot write " + path + ": HDF5 cannot create the file");
        fill_file(file.id);
        if (H5Fflush(file.id, H5F_SCOPE_GLOBAL) < 0) throw std::runtime_error("cannot write " + path + ": HDF5 flush");
    };
    auto fill = [&](const std::string& temporary) {
        errno = 0;
        try {
            make(temporary);
        } catch (const std::exception& e) {
            // The system's reason (a full disk, a file-size limit) says more.
            failed = errno != 0 ? "cannot write " + path + ": " + std::strerror(errno) : e.what();
            return false;
        }
        return true;
    };
    std::string error;
    if (!mx::replace_file_by_name(path, fill, &error)) throw std::runtime_error(failed.empty() ? error : failed);
}

void attributes_of(hid_t file, const std::map<std::string, Attribute>& attributes) {
    for (const auto& [name, a] : attributes) {
        if (a.numbers.empty())
            text_attribute(file, name, a.text);
        else
            number_attribute(file, name, a.numbers);
    }
}

}  // namespace

void write_hdf5(const Table& t, const std::vector<Column>& cols, bool status_dataset,
                const std::map<std::string, Attribute>& attributes, const std::string& path) {
    write_image(path, [&](hid_t file) {
        std::vector<hsize_t> dims;
        for (const Axis& a : axes_of(t)) {
            dataset(file, a.name, {a.values.size()}, a.values.data(), H5T_NATIVE_DOUBLE, a.unit);
            dims.push_back(a.values.size());
        }
        // The table's point order is the datasets' row-major order.
        for (const Column& c : cols) column_dataset(file, c, dims);
        if (status_dataset) {
            std::vector<int> ok(t.size());
            for (std::size_t n = 0; n < ok.size(); ++n) ok[n] = !t.failure[n].empty() ? 0 : t.cc_failure[n].empty() ? 1 : 2;
            dataset(file, "status", dims, ok.data(), H5T_NATIVE_INT,
                    "1 = ok, 0 = failed, 2 = no complete-combustion temperature");
        }
        attributes_of(file, attributes);
    });
}

void write_hdf5(const std::vector<Dataset>& sets, const std::map<std::string, Attribute>& attributes,
                const std::string& path) {
    write_image(path, [&](hid_t file) {
        for (const Dataset& d : sets) {
            const std::vector<hsize_t> dims(d.dims.begin(), d.dims.end());
            std::size_t size = 1;
            for (std::size_t n : d.dims) size *= n;
            if (d.whole) {
                std::vector<int> v(size);
                for (std::size_t n = 0; n < size; ++n) v[n] = static_cast<int>(d.value(n));
                dataset(file, d.name, dims, v.data(), H5T_NATIVE_INT, d.unit);
            } else {
                std::vector<double> v(size);
                for (std::size_t n = 0; n < size; ++n) v[n] = d.value(n);
                dataset(file, d.name, dims, v.data(), H5T_NATIVE_DOUBLE, d.unit);
            }
        }
        attributes_of(file, attributes);
    });
}

}  // namespace eqtable
