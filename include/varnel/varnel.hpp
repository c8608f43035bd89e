// Everything varnel offers without optional dependencies: the one-call
// eigsh(), and the parts it is made of (the Lanczos engine, its analyses and
// controls, uBLAS vector spaces, matrix-free operators).  The Eigen and
// PETSc bindings have headers of their own (<varnel/eigen.hpp>,
// <varnel/petsc.hpp>), to be included before this one.
#ifndef VARNEL_VARNEL_HPP
#define VARNEL_VARNEL_HPP

#include "eigsh.hpp"
#include "lanczos.hpp"

#endif
