// The report of one eigenvector computation.
#ifndef VARNEL_INFO_HPP
#define VARNEL_INFO_HPP

#include <cstddef>
#include <utility>
#include <vector>

namespace varnel {

/// One entry per wanted eigenvalue of an eigenvectors() call: the T-matrix
/// sizes m1 (first block holding a copy of the value), m2 (first block
/// holding two) and ma (the block the Ritz vector was built from), the Ritz
/// value, the residual norm ||A x - theta x|| (NaN when the call was asked
/// not to form it: ritz_options::operator_residuals) and the outcome.
template <class T>
class Info {
public:
    enum errorinfo { ok = 0, no_eigenvalue = 1, not_converged = 2 };

    Info() = default;
    Info(std::vector<int> m1, std::vector<int> m2, std::vector<int> ma,
         std::vector<T> eigenvalue, std::vector<T> residual, std::vector<errorinfo> error_info)
        : m1_(std::move(m1)), m2_(std::move(m2)), ma_(std::move(ma)),
          eigenvalue_(std::move(eigenvalue)), residual_(std::move(residual)),
          error_info_(std::move(error_info))
    {
    }

    std::size_t size() const { return m1_.size(); }
    int m1(std::size_t i) const { return m1_[i]; }
    int m2(std::size_t i) const { return m2_[i]; }
    int ma(std::size_t i) const { return ma_[i]; }
    T eigenvalue(std::size_t i) const { return eigenvalue_[i]; }
    T residual(std::size_t i) const { return residual_[i]; }
    errorinfo error_info(std::size_t i) const { return error_info_[i]; }

protected:
    std::vector<int> m1_;
    std::vector<int> m2_;
    std::vector<int> ma_;
    std::vector<T> eigenvalue_;
    std::vector<T> residual_;
    std::vector<errorinfo> error_info_;
};

} // namespace varnel

#endif
