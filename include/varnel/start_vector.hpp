// Start vectors centred on zero.
#ifndef VARNEL_START_VECTOR_HPP
#define VARNEL_START_VECTOR_HPP

namespace varnel {

/// A generator adaptor that turns each value u in [0, 1) of the generator it
/// holds into 2u - 1, so that a start vector drawn through it has entries
/// centred on zero and favours no direction.  A start vector drawn straight
/// from [0, 1) leans towards the constant vector and holds little of the
/// eigenvectors that are odd about it, which then converge late.
///
/// Pass it wherever the engine takes a generator (by value, like the
/// generator itself): the same adaptor object always yields the same start
/// vector, so eigenvectors() re-runs the recurrence from the same start.
/// Each call costs one call of the held generator; nothing throws.
template <class Generator>
class centred_generator {
public:
    using result_type = double;

    explicit centred_generator(Generator generator = Generator()) : generator(generator) {}

    double operator()() { return 2.0 * static_cast<double>(generator()) - 1.0; }

private:
    Generator generator;
};

} // namespace varnel

#endif
