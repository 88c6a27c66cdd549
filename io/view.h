#pragma once
// 1-based views over caller-owned work arrays, so that index formulas
// such as iw(EP[ep::basis_elements] + m) transcribe directly.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace mx {

template <class T>
class View1 {
public:
    View1() = default;
    View1(T* data, std::ptrdiff_t n) : p_(data), n_(n) {}
    View1(std::vector<T>& v) : p_(v.data()), n_(static_cast<std::ptrdiff_t>(v.size())) {}

    T& operator()(std::ptrdiff_t i) const {
        assert(i >= 1 && i <= n_);
        return p_[i - 1];
    }
    // Entry k + 1 of this view becomes entry 1 of the result: sub(k)(j) == (*this)(k + j).
    View1 sub(std::ptrdiff_t k) const {
        assert(k >= 0 && k <= n_);
        return View1(p_ + k, n_ - k);
    }
    std::ptrdiff_t size() const { return n_; }
    T* data() const { return p_; }

private:
    T* p_ = nullptr;
    std::ptrdiff_t n_ = 0;
};

using IView = View1<int>;
using RView = View1<double>;

// Fixed-width, blank-padded name strings stored contiguously
// (element and species names, the name work array CMVWRK).
class NameArray {
public:
    NameArray() = default;
    NameArray(std::ptrdiff_t n, int width = 16)
        : width_(width), data_(static_cast<std::size_t>(n > 0 ? n : 0) * width, ' ') {}
    std::ptrdiff_t size() const { return width_ ? static_cast<std::ptrdiff_t>(data_.size()) / width_ : 0; }
    int width() const { return width_; }
    char* data() { return data_.data(); }
    // Whole blank-padded field i (1-based), for a reader that holds the array const.
    std::string_view operator()(std::ptrdiff_t i) const {
        assert(i >= 1 && i <= size());
        return std::string_view(data_.data() + (i - 1) * width_, static_cast<std::size_t>(width_));
    }

private:
    int width_ = 16;
    std::vector<char> data_;
};

class NameView {
public:
    NameView() = default;
    NameView(char* data, std::ptrdiff_t n, int width) : p_(data), n_(n), w_(width) {}
    NameView(NameArray& a) : p_(a.data()), n_(a.size()), w_(a.width()) {}

    // Whole blank-padded field i (1-based), width() characters.
    std::string_view operator()(std::ptrdiff_t i) const {
        assert(i >= 1 && i <= n_);
        return std::string_view(p_ + (i - 1) * w_, static_cast<std::size_t>(w_));
    }
    // Store s into field i: cut or blank-padded to the width.
    void set(std::ptrdiff_t i, std::string_view s) const {
        assert(i >= 1 && i <= n_);
        char* f = p_ + (i - 1) * w_;
        const std::size_t n = std::min(s.size(), static_cast<std::size_t>(w_));
        if (n > 0) std::memcpy(f, s.data(), n);
        std::memset(f + n, ' ', static_cast<std::size_t>(w_) - n);
    }
    char* field(std::ptrdiff_t i) const {
        assert(i >= 1 && i <= n_);
        return p_ + (i - 1) * w_;
    }
    NameView sub(std::ptrdiff_t k) const { return NameView(p_ + k * w_, n_ - k, w_); }
    std::ptrdiff_t size() const { return n_; }
    int width() const { return w_; }

private:
    char* p_ = nullptr;
    std::ptrdiff_t n_ = 0;
    int w_ = 16;
};

// Field text without its trailing blanks.
inline std::string trimmed(std::string_view s) {
    std::size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos) return {};
    std::size_t b = s.find_last_not_of(' ');
    return std::string(s.substr(a, b - a + 1));
}

}  // namespace mx
