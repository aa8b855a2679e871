// Dataset file search, label-list membership and two small dataset utilities.
//
// The program entries find "%s.train" and "%s.gen" by name anywhere below the
// current directory and then below the data directory under HOME. The search
// follows symbolic links but visits every directory (by device and inode) at most
// once, so a link cycle cannot make it loop; paths have no length limit of their own.
#pragma once

#include <string>
#include <vector>

// Depth-first search for an entry named exactly `name` below `directory`, entries in
// the order the directory gives them, a sub-directory searched as soon as it is met;
// the first match wins (a directory of that name counts). On a match writes
// "<directory path>/<name>" into *path and sets *found; leaves both unchanged
// otherwise. When `directory` itself cannot be opened, prints its name as a line on
// standard output and ends the run with status 3, "Cannot open datasets directory";
// a sub-directory that cannot be opened is skipped with a warning.
void FindFileRecursive(const char *name, const char *directory, std::string *path, bool *found);
// The same walk, going on after a match: appends to *paths the first `limit`
// matches in the order of the walk (a directory of that name is a match and is not
// searched itself). Used to tell a user that a dataset name is ambiguous.
void FindFileMatches(const char *name, const char *directory, size_t limit,
                     std::vector<std::string> *paths);
// FindFileRecursive with a fresh found flag; returns it (the path then in *path).
bool FindFile(const char *name, const char *directory, std::string *path);
// Searches "." and then "$HOME/<data_directory>"; when HOME is not set (or empty) the
// second search is skipped. Returns true with the path in *path on a match.
bool FindDatasetFile(const char *name, const char *data_directory, std::string *path);

// 1 when label occurs in the ascending list of n labels, else 0; the scan stops at
// the first entry not below the label.
int LabelInList(int label, const int *list, int n);
// 1 when value occurs anywhere in the list, else 0.
int LabelInListUnsorted(int value, const int *list, int n);

// Folds the k-th reductions into two running averages, each becoming
// (r + average (k - 1)) / k with r = 1 - (non-zero entries) / (entries).
void AverageFeatureAndInstanceSelection(double *average_feature_reduction,
                                        double *average_instance_reduction, const int *feature_mask,
                                        const int *selection, int features, int instances, int k);
// Widens every row in place to features (1 + copies) values, the first `features`
// values repeated; returns the new feature count. "DuplicateFeatures: data[i]"
// (status 4) when a row cannot be resized.
int DuplicateFeatures(double **data, int n, int features, int copies);
