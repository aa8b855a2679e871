// MLSOL synthetic oversampling (Liu and Tsoumakas, "Synthetic oversampling of
// multi-label data based on local label distribution", ECML PKDD 2019).
#pragma once

// The type of instance i for label j, from the local label distribution.
enum MLSOLInstanceType : int {
  MLSOL_SAFE = 0,        // minority side, C < 0.3
  MLSOL_BORDERLINE = 1,  // minority side, 0.3 <= C < 0.7
  MLSOL_RARE = 2,        // minority side, 0.7 <= C < 1
  MLSOL_OUTLIER = 3,     // minority side, C >= 1
  MLSOL_MAJORITY = 4,    // majority side
};

// Appends (int)(n x p) synthetic instances to the n present at entry. Each seed is
// drawn by roulette over the local weights w (synthetic instances are never seeds),
// its partner among its k nearest other instances; CreateInstance builds the
// instance. Neighbours are searched without a cache over the features kept by
// `feature_mask`. Allocation failures end the run with status 4.
void MLSOLOversampling(int *instances, double ***data, int ***labels, int **n_labels,
                       int label_count, int features, double p, int ***in_index, int k,
                       const int *feature_mask);

// Appends instance x (= the current instance count; the caller raises the count)
// between seed s and partner c: dense features s + u (c - s) per feature; sparse
// features over those present in either row, times the mask entry, stored when
// their magnitude is at least 1e-6. Each label where s and c disagree is decided
// by the reference instance's type threshold against the relative distance
// cd = d(s, x) / (d(s, x) + d(c, x)): when the reference (the seed, or the partner
// once the seed was on the majority side, cd becoming 1 - cd and the two exchanging
// roles for the later labels) has a threshold of at least cd, x takes the
// reference's value, else the other's. An instance without labels gets one random
// label.
void CreateInstance(int s, int c, int **T, double ***data, int ***labels, int ***in_index,
                    int **n_labels, int x, int features, const int *feature_mask, int label_count);
