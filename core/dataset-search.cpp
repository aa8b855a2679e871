/*
 * Finds files by name with a recursive directory walk, tests whether a label is in a list, and
 * offers two helpers for feature and instance selection and for widening rows. The single-match
 * searches all narrow down to one walk, which shares a result list and a set of visited
 * directories across its recursion levels. The label and dataset helpers keep no state and do not
 * depend on the search.
 */
#include "core/dataset-search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core/error.h"

// ==== Dataset file search ====

namespace {

// Directories already searched, by device and inode.
using VisitedDirectories = std::set<std::pair<dev_t, ino_t>>;

// RAII for a directory stream.
class Directory {
 public:
  explicit Directory(const std::string &path) : stream_(opendir(path.c_str())) {}
  ~Directory() {
    if (stream_ != nullptr) closedir(stream_);
  }
  // A copy would close the same stream a second time in its destructor.
  Directory(const Directory &) = delete;
  Directory &operator=(const Directory &) = delete;
  DIR *get() const { return stream_; }

 private:
  DIR *stream_;
};

void SearchDirectory(const char *name, const std::string &directory, size_t limit,
                     std::vector<std::string> *paths, VisitedDirectories *visited, bool top) {
  Directory dir(directory);
  if (dir.get() == nullptr) {
    if (top) {
      printf("%s\n", directory.c_str());
      OnErrorExit(kFileError, "Cannot open datasets directory");
    }
    // The file may still be found elsewhere below the top directory.
    PrintWarning("Cannot open datasets directory %s: skipped\n", directory.c_str());
    return;
  }
  // The size test covers the whole shared list, so once a nested call fills it, every enclosing
  // level stops too. Entries already in the list when the search starts count towards the limit.
  for (const dirent *entry = readdir(dir.get()); entry != nullptr && paths->size() < limit;
       entry = readdir(dir.get())) {
    const std::string candidate = directory + "/" + entry->d_name;
    if (strcmp(entry->d_name, name) == 0) {
      paths->push_back(candidate);
      // A directory of that name is a match, and is not searched further.
      continue;
    }
    // Following ".." would climb out of the tree being searched.
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    // stat follows symbolic links: a linked directory is searched like a real one,
    // but only the first time it is reached.
    struct stat info;
    if (stat(candidate.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    // The insertion fails when the device and inode pair is already in the set, which is what ends
    // link cycles.
    if (!visited->insert({info.st_dev, info.st_ino}).second) continue;
    SearchDirectory(name, candidate, limit, paths, visited, false);
  }
}

}  // namespace

void FindFileMatches(const char *name, const char *directory, size_t limit,
                     std::vector<std::string> *paths) {
  VisitedDirectories visited;
  struct stat info;
  // The top directory is recorded before the walk, so a link below that leads back to it is not
  // searched again.
  if (stat(directory, &info) == 0) visited.insert({info.st_dev, info.st_ino});
  SearchDirectory(name, directory, limit, paths, &visited, true);
}

void FindFileRecursive(const char *name, const char *directory, std::string *path, bool *found) {
  std::vector<std::string> paths;
  FindFileMatches(name, directory, 1, &paths);
  if (paths.empty()) return;
  *path = paths.front();
  *found = true;
}

bool FindFile(const char *name, const char *directory, std::string *path) {
  bool found = false;
  FindFileRecursive(name, directory, path, &found);
  return found;
}

bool FindDatasetFile(const char *name, const char *data_directory, std::string *path) {
  if (FindFile(name, ".", path)) return true;
  const char *home = getenv("HOME");
  if (home == nullptr || home[0] == '\0') return false;
  const std::string folder = std::string(home) + "/" + data_directory;
  // This folder is the top of its own search, so if it cannot be opened the run ends instead of
  // false being returned.
  return FindFile(name, folder.c_str(), path);
}

// ==== Label lists ====

int LabelInList(int label, const int *list, int n) {
  // The length is tested first because an empty list has no first entry to read.
  if (n <= 0 || label < list[0]) return 0;
  for (int i = 0; i < n; i++) {
    if (list[i] == label) return 1;
    if (list[i] > label) return 0;
  }
  return 0;
}

int LabelInListUnsorted(int value, const int *list, int n) {
  for (int i = 0; i < n; i++)
    if (list[i] == value) return 1;
  return 0;
}

// ==== Dataset utilities ====

void AverageFeatureAndInstanceSelection(double *average_feature_reduction,
                                        double *average_instance_reduction, const int *feature_mask,
                                        const int *selection, int features, int instances, int k) {
  // Keeping 3 of 4 entries gives 0.25. If that is the second value (k = 2) and the average so far
  // is 0.75, the new average is (0.25 + 0.75 * 1) / 2 = 0.5. At k = 1 the old average is
  // multiplied by 0.
  auto reduction = [](const int *v, int n) {
    int kept = 0;
    for (int i = 0; i < n; i++)
      if (v[i] != 0) kept++;
    return 1.0 - static_cast<double>(kept) / n;
  };
  *average_feature_reduction =
      (reduction(feature_mask, features) + *average_feature_reduction * (k - 1)) / k;
  *average_instance_reduction =
      (reduction(selection, instances) + *average_instance_reduction * (k - 1)) / k;
}

int DuplicateFeatures(double **data, int n, int features, int copies) {
  const int widened = features * (1 + copies);
  for (int i = 0; i < n; i++) {
    double *row = static_cast<double *>(AllocateBlock(
        static_cast<uint32_t>(widened), sizeof(double), "DuplicateFeatures", "data[i]"));
    // The bound is inclusive because block 0 is the original row. With 3 features and 2 copies the
    // row has 9 values, with blocks starting at 0, 3 and 6.
    for (int c = 0; c <= copies; c++)
      memcpy(row + c * features, data[i], sizeof(double) * features);
    // The old row is the source of every block, so it is released only after the copying. Pointers
    // to it held elsewhere become invalid.
    FREE(data[i]);
    data[i] = row;
  }
  return widened;
}
