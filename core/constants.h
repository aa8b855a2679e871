// Named numeric guards shared by the whole system. Each value is part of the
// observable behaviour (measures, rankings, neighbour lists), so it lives here once
// instead of as a literal at every use.
#pragma once

// A ratio whose denominator is not above this counts as 0 (performance measures),
// so near-empty label or class counts never divide by rounding noise.
constexpr double kRatioDenominatorMinimum = 1e-6;

// An "Evaluation weight ..." takes part in a fitness only when it is above this, so
// a weight left at 0 (or rounding noise) adds no term and needs no measure.
constexpr double kEvaluationWeightMinimum = 1e-6;

// A vector or matrix column is normalised by its sum only when the sum is at least
// this, so near-zero (or negative) sums do not blow the entries up.
constexpr double kNormalisationFloor = 1e-4;

// A whole matrix is normalised by its total only when the total is above this.
constexpr double kMatrixTotalMinimum = 1e-6;

// A feature whose standard deviation (or variance, in the principal components)
// is not above this is left unscaled, so constant columns do not become infinite.
constexpr double kDeviationMinimum = 1e-6;

// A dense value is present in the sparse form when its magnitude is at least this.
constexpr double kSparsePresenceMinimum = 1e-6;

// Two sorted values closer than this are one value when a vector is compacted.
constexpr double kCompactTolerance = 1e-6;

// Stands for an absent distance: empty neighbour slots and an instance's distance
// to itself in the neighbour caches; larger than any real distance of the data.
constexpr double kAbsentDistance = 1e21;
