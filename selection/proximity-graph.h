// Proximity-graph editing (Sanchez, Pla and Ferri, "Prototype selection for the
// nearest neighbour rule through proximity graphs", Pattern Recognition Letters
// 18, 1997): an instance is kept when the majority class of its neighbours in
// the Gabriel graph or the relative neighbourhood graph is its own.
#pragma once

// The graphs of all n instances: n rows of n chars, [i][j] = 1 when i and j are
// linked (symmetric, diagonal 0). Distances come from `distance_cache` when
// given, else from the rows (sparse with `index`) under `subspace`. The caller
// releases the graph with FreeProximityGraph. Allocation failures end the run
// with status 4 ("GabrielGraph: gg", "GabrielGraph: gg[i]",
// "RelativeNeighborhoodGraph: rng", "RelativeNeighborhoodGraph: rng[i]",
// "GabrielGraph: distances").
//
// Gabriel: linked unless some k has d(i,k)^2 + d(j,k)^2 < d(i,j)^2.
char **GabrielGraph(double **data, int n_features, int n, int **index, double **distance_cache,
                    const int *subspace);
// Relative neighbourhood: linked unless some k has max(d(i,k), d(j,k)) < d(i,j).
char **RelativeNeighborhoodGraph(double **data, int n_features, int n, int **index,
                                 double **distance_cache, const int *subspace);
void FreeProximityGraph(char ***graph, int n);

// Sets S[i] to 1 when the first class with the most graph neighbours of i is
// i's class (class 0 for an instance without neighbours), else 0; the incoming
// S is ignored. `kind` is a `proximity` index (0 Gabriel, 1 relative
// neighbourhood); any other ends the run with status 2 "Bad PG option".
// Returns the number of ones.
int RelativeNeighborhoodGraphEditing(int kind, int *S, double **data, int n, const int *labels,
                                     int n_classes, int n_features, int **index,
                                     double **distance_cache, const int *subspace);
