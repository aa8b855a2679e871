// Singular value decomposition A = U W V' of a dense m x n matrix (m >= n) on
// row-pointer matrices, without GSL.
#pragma once

// Decomposes a (m rows of n doubles), replacing it by U (orthonormal columns); w
// (n doubles) receives the singular values, non-negative and in no particular
// order; v (n x n, caller-allocated) receives V itself, not its transpose. Returns
// 1; returns 0 with "#rows must be > #cols \n" on standard error, the arguments
// unchanged, when m < n. A value that has not converged after 30 sweeps is left as
// reached. Allocates one work vector of exactly 8n bytes ("SingularValueDecomposition:
// rv1", status 4).
int SingularValueDecomposition(double **a, int m, int n, double *w, double **v);
