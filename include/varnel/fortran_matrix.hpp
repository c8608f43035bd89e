// Owning dense column-major matrix, the layout LAPACK writes eigenvectors in.
#ifndef VARNEL_FORTRAN_MATRIX_HPP
#define VARNEL_FORTRAN_MATRIX_HPP

#include <cstddef>
#include <memory>

namespace varnel {

/// A rows x columns matrix stored column by column: element (i, j) lies at
/// data()[i + j * rows()].  Elements start uninitialised.  Movable, not
/// copyable: it exists to hand storage to LAPACK.
template <class T>
class FortranMatrix {
public:
    FortranMatrix(std::size_t rows, std::size_t columns)
        : data_(new T[rows * columns]), rows_(rows), columns_(columns)
    {
    }

    FortranMatrix(const FortranMatrix&) = delete;
    FortranMatrix& operator=(const FortranMatrix&) = delete;
    FortranMatrix(FortranMatrix&&) noexcept = default;
    FortranMatrix& operator=(FortranMatrix&&) noexcept = default;

    T& operator()(std::size_t i, std::size_t j) { return data_[i + j * rows_]; }
    const T& operator()(std::size_t i, std::size_t j) const { return data_[i + j * rows_]; }

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t rows() const { return rows_; }
    std::size_t columns() const { return columns_; }

    /// New sizes with fresh uninitialised storage; old contents are dropped.
    void resize(std::size_t rows, std::size_t columns)
    {
        data_.reset();
        data_.reset(new T[rows * columns]);
        rows_ = rows;
        columns_ = columns;
    }

private:
    std::unique_ptr<T[]> data_;
    std::size_t rows_;
    std::size_t columns_;
};

} // namespace varnel

#endif
