#include <hdf5.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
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

// A failure of the library itself, told from one of what a writer does
// around it.
struct Hdf5Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void check(herr_t status, const std::string& what) {
    if (status < 0) throw Hdf5Error("HDF5: cannot write " + what);
}

void text_attribute(hid_t obj, const std::string& name, const std::string& value) {
    Handle type{H5Tcopy(H5T_C_S1), H5Tclose};
    check(H5Tset_size(type.id, std::max<std::size_t>(value.size(), 1)), name);
    check(H5Tset_strpad(type.id, H5T_STR_NULLTERM), name);
    Handle space{H5Screate(H5S_SCALAR), H5Sclose};
    Handle attr{H5Acreate2(obj, name.c_str(), type.id, space.id, H5P_DEFAULT, H5P_DEFAULT), H5Aclose};
    if (attr.id < 0) throw Hdf5Error("HDF5: cannot create attribute " + name);
    const std::string v = value.empty() ? std::string(1, '\0') : value;
    check(H5Awrite(attr.id, type.id, v.data()), name);
}

void number_attribute(hid_t obj, const std::string& name, const std::vector<double>& values) {
    const hsize_t n = values.size();
    Handle space{values.size() == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr), H5Sclose};
    Handle attr{H5Acreate2(obj, name.c_str(), H5T_NATIVE_DOUBLE, space.id, H5P_DEFAULT, H5P_DEFAULT), H5Aclose};
    if (attr.id < 0) throw Hdf5Error("HDF5: cannot create attribute " + name);
    check(H5Awrite(attr.id, H5T_NATIVE_DOUBLE, values.data()), name);
}

// A dataset with no modification times, its space taken when it is made:
// the same table gives the same bytes, whatever order its values come in.
hid_t create_dataset(hid_t file, const std::string& name, const std::vector<hsize_t>& dims, hid_t type) {
    Handle space{H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose};
    Handle props{H5Pcreate(H5P_DATASET_CREATE), H5Pclose};
    H5Pset_obj_track_times(props.id, false);
    H5Pset_alloc_time(props.id, H5D_ALLOC_TIME_EARLY);
    H5Pset_fill_time(props.id, H5D_FILL_TIME_NEVER);
    const hid_t set = H5Dcreate2(file, name.c_str(), type, space.id, H5P_DEFAULT, props.id, H5P_DEFAULT);
    if (set < 0) throw Hdf5Error("HDF5: cannot create dataset " + name);
    return set;
}

void dataset(hid_t file, const std::string& name, const std::vector<hsize_t>& dims, const void* data, hid_t type,
             const std::string& unit) {
    Handle set{create_dataset(file, name, dims, type), H5Dclose};
    check(H5Dwrite(set.id, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), name);
    if (!unit.empty()) text_attribute(set.id, "units", unit);
}

// Selects points [first, last) of a row-major space of `dims`: a few
// blocks, each whole in its inner axes.
void select_points(hid_t space, const std::vector<hsize_t>& dims, std::size_t first, std::size_t last) {
    check(H5Sselect_none(space), "a selection");
    const std::size_t rank = dims.size();
    std::vector<hsize_t> start(rank), count(rank);
    while (first < last) {
        // The largest inner block starting at `first` that fits.
        std::size_t axis = rank, block = 1;
        while (axis > 1 && first % (block * dims[axis - 1]) == 0 && first + block * dims[axis - 1] <= last)
            block *= static_cast<std::size_t>(dims[--axis]);
        std::size_t rest = first;
        for (std::size_t d = rank; d-- > 0;) {
            start[d] = rest % dims[d];
            rest /= dims[d];
        }
        const std::size_t a = axis - 1;  // blocks counted along this axis
        const std::size_t n = std::min<std::size_t>((last - first) / block, dims[a] - start[a]);
        for (std::size_t d = 0; d < rank; ++d) count[d] = d < a ? 1 : d == a ? n : dims[d];
        for (std::size_t d = a + 1; d < rank; ++d) start[d] = 0;
        check(H5Sselect_hyperslab(space, H5S_SELECT_OR, start.data(), nullptr, count.data(), nullptr), "a selection");
        first += n * block;
    }
}

// The table's datasets, laid out at once, then filled a range of points
// at a time; at most kRows values of one dataset are held.
class TableSets final : public Hdf5Rows {
public:
    explicit TableSets(hid_t file) : file_(file) {}
    ~TableSets() override {
        for (hid_t id : sets_) H5Dclose(id);
        if (space_ >= 0) H5Sclose(space_);
    }
    void begin(const Table& t, const std::vector<Column>& cols, bool status_dataset) override {
        t_ = &t;
        cols_ = &cols;
        for (const Axis& a : axes_of(t)) {
            dataset(file_, a.name, {a.values.size()}, a.values.data(), H5T_NATIVE_DOUBLE, a.unit);
            dims_.push_back(a.values.size());
        }
        // The table's point order is the datasets' row-major order.
        for (const Column& c : cols) {
            sets_.push_back(create_dataset(file_, c.name, dims_, H5T_NATIVE_DOUBLE));
            if (!c.unit.empty()) text_attribute(sets_.back(), "units", c.unit);
        }
        if (status_dataset) {
            sets_.push_back(create_dataset(file_, "status", dims_, H5T_NATIVE_INT));
            text_attribute(sets_.back(), "units", "1 = ok, 0 = failed, 2 = no complete-combustion temperature");
        }
        space_ = H5Screate_simple(static_cast<int>(dims_.size()), dims_.data(), nullptr);
        if (space_ < 0) throw Hdf5Error("HDF5: cannot make a dataspace");
    }
    void rows(std::size_t first, std::size_t last) override { write(*t_, *cols_, 0, first, last); }
    void rows(const Table& block, const std::vector<Column>& cols, std::size_t first, std::size_t last,
              std::size_t at) override {
        write(block, cols, at - first, at, at + (last - first));
    }

private:
    // Points [first, last) of the table, point n - offset of `source`.
    void write(const Table& source, const std::vector<Column>& cols, std::size_t offset, std::size_t first,
               std::size_t last) {
        constexpr std::size_t kRows = 1 << 16;
        for (std::size_t lo = first; lo < last; lo += kRows) {
            const std::size_t hi = std::min(last, lo + kRows);
            const hsize_t n = hi - lo;
            select_points(space_, dims_, lo, hi);
            Handle memory{H5Screate_simple(1, &n, nullptr), H5Sclose};
            values_.resize(hi - lo);
            for (std::size_t c = 0; c < cols.size(); ++c) {
                const Column& col = cols[c];
                for (std::size_t j = lo; j < hi; ++j) values_[j - lo] = col.value(j - offset);
                errno = 0;
                check(H5Dwrite(sets_[c], H5T_NATIVE_DOUBLE, memory.id, space_, H5P_DEFAULT, values_.data()), col.name);
            }
            if (sets_.size() > cols.size()) {
                status_.resize(hi - lo);
                for (std::size_t j = lo; j < hi; ++j) {
                    const std::size_t n = j - offset;
                    status_[j - lo] = !source.failure[n].empty() ? 0 : source.cc_failure[n].empty() ? 1 : 2;
                }
                errno = 0;
                check(H5Dwrite(sets_.back(), H5T_NATIVE_INT, memory.id, space_, H5P_DEFAULT, status_.data()),
                      "status");
            }
        }
        start_writeback();
    }

    // The rows written start for the disk now: held back, they would hold
    // up the CSV file's writing at the dirty limit.
    void start_writeback() const {
        void* handle = nullptr;
        if (H5Fget_vfd_handle(file_, H5P_DEFAULT, &handle) < 0 || handle == nullptr) return;
        mx::start_writeback(*static_cast<const int*>(handle));
    }

    hid_t file_;
    const Table* t_ = nullptr;
    const std::vector<Column>* cols_ = nullptr;
    std::vector<hsize_t> dims_;
    std::vector<hid_t> sets_;
    hid_t space_ = -1;
    std::vector<double> values_;
    std::vector<int> status_;
};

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
        if (file.id < 0) throw Hdf5Error("cannot write " + path + ": HDF5 cannot create the file");
        fill_file(file.id);
        errno = 0;
        if (H5Fflush(file.id, H5F_SCOPE_GLOBAL) < 0) throw Hdf5Error("cannot write " + path + ": HDF5 flush");
    };
    std::exception_ptr passed;  // what the caller's part of the writing threw
    auto fill = [&](const std::string& temporary) {
        errno = 0;
        try {
            make(temporary);
        } catch (const Hdf5Error& e) {
            // The system's reason (a full disk, a file-size limit) says more.
            failed = errno != 0 ? "cannot write " + path + ": " + std::strerror(errno) : e.what();
            return false;
        } catch (...) {
            passed = std::current_exception();
            return false;
        }
        return true;
    };
    std::string error;
    const bool ok = mx::replace_file_by_name(path, fill, &error);
    if (passed) std::rethrow_exception(passed);
    if (!ok) throw std::runtime_error(failed.empty() ? error : failed);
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

void write_hdf5(const std::map<std::string, Attribute>& attributes, const std::string& path,
                const std::function<void(Hdf5Rows& file)>& fill) {
    write_image(path, [&](hid_t file) {
        {
            TableSets sets(file);
            fill(sets);
        }
        attributes_of(file, attributes);
    });
}

void write_hdf5(const Table& t, const std::vector<Column>& cols, bool status_dataset,
                const std::map<std::string, Attribute>& attributes, const std::string& path) {
    write_hdf5(attributes, path, [&](Hdf5Rows& file) {
        file.begin(t, cols, status_dataset);
        file.rows(0, t.size());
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
