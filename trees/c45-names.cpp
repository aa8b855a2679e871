// C4.5 names file, tree printer, tree files and diagnostic printers.
//
// A names file lists the class names separated by commas, then one declaration
// per attribute: its name, a colon, and a comma-separated list of values or one
// of "continuous", "ignore" and "discrete N". '|' starts a comment; a period
// followed by white space or '|' ends a name; a backslash escapes a character.
// Errors are reported on standard output after "\nERROR:  " and end the process
// with exit status 1 at an open failure or after more than ten reports.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "trees/c45-state.h"

namespace c45 {

namespace {

// Reads a C4.5 names file into global name tables, prints trees and diagnostics with those names,
// and stores trees in binary files. GetNames fills the tables through ReadName, which hands back
// the separator it met in the shared Delimiter; the printers look names up there and fall back to
// numbered text. Show and ShowBranch call each other down the tree, and PrintTree then prints the
// subtrees they set aside. SaveTree and GetTree stream through one shared file handle, and InTree
// must read exactly the sequence OutTree writes, with matching names loaded.
constexpr int kNameBuffer = 1000;  // a name holds at most 999 characters
constexpr int kTableStep = 100;    // name tables grow by this many entries
// End of file as a char, the form in which ReadName reports a separator through Delimiter.
constexpr char kEndOfFile = static_cast<char>(0xFF);

// Sizes of the names tables of the latest GetNames.
int names_classes = 0;
// Entries allocated, against names_classes entries in use; the attribute pair below works the same
// way.
int names_class_room = 0;
int names_attributes = 0;
int names_attribute_room = 0;
int *value_room = nullptr;  // entries of AttValName[a]

// Counts reports over the life of the process; a new GetNames does not reset it.
int error_count = 0;

// Printer state: the subtrees set aside while printing.
short Subtree = 0;
// Slots 1 to 99 are used, matching the printed labels [S1] to [S99]; the nodes still belong to the
// tree.
const C45Node *Subdef[100];

// Tree files.
char Fn[500];
// Stays open between SaveTree calls so that further trees can be appended, and is null again once
// GetTree has finished.
FILE *TRf = nullptr;
// Extension of the file SaveTree last opened; a different one makes it close that file and open
// another.
char last_extension[500] = "";

// Makes room for one more step when needed exceeds room, copying the entries and leaving the new
// ones zero, which the tables of pointers rely on as null. A single step is added, so needed must
// not exceed room + 100; callers ask for one entry past those in use. From room 100, a need of 101
// gives 200.
template <typename T>
void GrowTable(T *&table, int &room, int needed) {
  if (needed <= room) return;
  T *grown;
  C45_ALLOCATE_ZEROED(grown, room + kTableStep);
  for (int i = 0; i < room; i++) grown[i] = table[i];
  if (table != nullptr) FREE(table);
  table = grown;
  room += kTableStep;
}

// Names of the latest training for the printers; a tree from an earlier training
// with more classes or attributes prints numbered names instead of reading past
// the tables.
char fallback_name[32];

// Classes are numbered from 0 internally but from 1 in the fallback, so class 2 without a name
// prints as o3.
const char *ClassNameOf(int c) {
  if (c >= 0 && c < names_classes && ClassName[c] != nullptr) return ClassName[c];
  snprintf(fallback_name, sizeof fallback_name, "o%d", c + 1);
  return fallback_name;
}

// Unlike the class fallback, this one keeps the internal number: attribute 2 prints as x2.
const char *AttNameOf(int a) {
  if (a >= 0 && a < names_attributes && AttName[a] != nullptr) return AttName[a];
  snprintf(fallback_name, sizeof fallback_name, "x%d", a);
  return fallback_name;
}

// Value numbers start at 1, since slot 0 of a value table is no name. Attributes declared
// "discrete N" print the number even when a text is stored for the value.
const char *ValueNameOf(int a, int v) {
  if (a >= 0 && a < names_attributes && v > 0 && v < value_room[a] && AttValName[a][v] != nullptr &&
      SpecialStatus[a] != 2) {
    return AttValName[a][v];
  }
  snprintf(fallback_name, sizeof fallback_name, "%d", v);
  return fallback_name;
}

// Gives 0 for continuous and ignored attributes as well as for numbers outside the current names,
// so loops over values simply do not run.
int AttributeValues(int a) { return a >= 0 && a < names_attributes ? MaxAttVal[a] : 0; }

}  // namespace

// Names file ---------------------------------------------------------------------------

char *CopyString(const char *text) {
  char *copy;
  C45_ALLOCATE_ZEROED(copy, strlen(text) + 1);
  strcpy(copy, text);
  return copy;
}

// Kind 0 ends the process, so callers can use the opened file without another test. The other
// kinds return until the limit is reached, so their callers must be able to carry on with the bad
// entry. Cases are reported counting from 1, hence MaxItem + 1.
void Error(int kind, const char *text1, const char *text2) {
  printf("\nERROR:  ");
  switch (kind) {
    case 0:
      printf("cannot open file %s%s\n", text1, text2);
      fflush(stdout);
      exit(1);
    case 1:
      printf("colon expected after attribute name %s\n", text1);
      break;
    case 2:
      printf("unexpected eof while reading attribute %s\n", text1);
      break;
    case 3:
      printf("attribute %s has only one value\n", text1);
      break;
    case 4:
      printf("case %d's value of '%s' for attribute %s is illegal\n", MaxItem + 1, text2, text1);
      break;
    default:
      printf("case %d's class of '%s' is illegal\n", MaxItem + 1, text2);
      break;
  }
  // Ten reports are let through; the eleventh ends the process.
  if (++error_count > 10) {
    printf("Error limit exceeded\n");
    fflush(stdout);
    exit(1);
  }
}

// Reads one name into a buffer of at least kNameBuffer characters and leaves its separator in
// Delimiter. False means the file ended before a name began; a name cut short by end of file still
// returns true. From "light  blue , green" the first call stores "light blue " with the double
// space collapsed, stops at the comma and trims the text to "light blue".
bool ReadName(FILE *file, char *buffer) {
  int c;
  for (;;) {
    c = getc(file);
    if (c == '|') {
      while ((c = getc(file)) != '\n' && c != EOF) {
      }
      if (c == EOF) break;
      continue;
    }
    // The first character that is not white space stays in c and is handled by the main loop
    // below.
    if (c != ' ' && c != '\t' && c != '\n') break;
  }
  if (c == EOF) {
    Delimiter = kEndOfFile;
    buffer[0] = '\0';
    return false;
  }

  int length = 0;
  // Characters beyond the buffer are read and dropped, never stored past it.
  auto store = [&](int ch) {
    // A run of spaces is stored as one, so names match however they are spaced in the file; tabs
    // inside a name are kept.
    if (ch == ' ' && length > 0 && buffer[length - 1] == ' ') return;
    if (length < kNameBuffer - 1) buffer[length++] = static_cast<char>(ch);
  };
  int delimiter = 0;
  for (;;) {
    if (c == ':' || c == ',' || c == '\n' || c == '|' || c == EOF) {
      delimiter = c;
      break;
    }
    if (c == '.') {
      // One character of lookahead tells a closing period from one inside a name, as in "3.5". It
      // is pushed back because it still has to be read as the next character or as the start of a
      // comment.
      const int next = getc(file);
      if (next == ' ' || next == '\t' || next == '\n' || next == '|') {
        ungetc(next, file);
        delimiter = '.';
        break;
      }
      if (next != EOF) ungetc(next, file);
      store('.');
    } else if (c == '\\') {
      // The escaped character goes straight to store, so a comma, colon, bar or period after a
      // backslash becomes part of the name.
      const int escaped = getc(file);
      if (escaped == EOF) {
        delimiter = EOF;
        break;
      }
      store(escaped);
    } else {
      store(c);
    }
    c = getc(file);
  }
  while (length > 0 &&
         (buffer[length - 1] == ' ' || buffer[length - 1] == '\t' || buffer[length - 1] == '\n')) {
    length--;
  }
  buffer[length] = '\0';

  // A comment directly after a name is consumed here and counts as the newline that ends it, so
  // callers never see '|' as a separator.
  if (delimiter == '|') {
    while ((c = getc(file)) != '\n' && c != EOF) {
    }
    delimiter = '\n';
  }
  Delimiter = delimiter == EOF ? kEndOfFile : static_cast<char>(delimiter);
  return true;
}

// Searches first to last, both included, and skips empty entries. A miss gives first - 1, so a
// search from 0 reports -1 and a search from 1 reports 0.
short Which(const char *text, char **names, short first, short last) {
  for (short i = first; i <= last; i++) {
    if (names[i] != nullptr && strcmp(names[i], text) == 0) return i;
  }
  return static_cast<short>(first - 1);
}

// Frees what the latest GetNames built. SpecialStatus and value_room steer the loop over the
// values, so they must be freed after it.
void ReleaseNames() {
  for (int c = 0; c < names_classes; c++) {
    if (ClassName[c] != nullptr) FREE(ClassName[c]);
  }
  if (ClassName != nullptr) FREE(ClassName);
  for (int a = 0; a < names_attributes; a++) {
    if (AttName[a] != nullptr) FREE(AttName[a]);
    // Slot 0 of a declared-discrete attribute holds its count, not a name.
    for (int v = SpecialStatus[a] == 2 ? 1 : 0; v < value_room[a]; v++) {
      if (AttValName[a][v] != nullptr) FREE(AttValName[a][v]);
    }
    AttValName[a][0] = nullptr;
    FREE(AttValName[a]);
  }
  if (AttName != nullptr) FREE(AttName);
  if (AttValName != nullptr) FREE(AttValName);
  if (MaxAttVal != nullptr) FREE(MaxAttVal);
  if (SpecialStatus != nullptr) FREE(SpecialStatus);
  if (value_room != nullptr) FREE(value_room);
  // With the counts at zero the printers use numbered names, and the next GetNames starts with
  // empty tables.
  names_classes = names_class_room = names_attributes = names_attribute_room = 0;
}

// Replaces the current names by those of FileName.names. MaxClass and MaxAtt end as the highest
// valid index, and stay -1 when nothing was read. Separators drive the loops: a comma continues a
// list, anything else ends it.
void GetNames() {
  ReleaseNames();
  const std::string path = std::string(FileName) + ".names";
  FILE *file = fopen(path.c_str(), "r");
  if (file == nullptr) Error(0, path.c_str(), "");

  char buffer[kNameBuffer];
  MaxClass = -1;
  do {
    if (!ReadName(file, buffer)) break;
    GrowTable(ClassName, names_class_room, names_classes + 1);
    ClassName[names_classes++] = CopyString(buffer);
    MaxClass++;
  } while (Delimiter == ',');

  MaxAtt = -1;
  while (ReadName(file, buffer)) {
    if (Delimiter != ':') Error(1, buffer, "");
    const int a = names_attributes;
    // Five parallel tables share one room count. GrowTable advances the count it is given, so each
    // call starts from a fresh copy of the old value and the new value is stored once all five
    // have grown.
    int room = names_attribute_room;
    GrowTable(AttName, room, a + 1);
    room = names_attribute_room;
    GrowTable(AttValName, room, a + 1);
    room = names_attribute_room;
    GrowTable(MaxAttVal, room, a + 1);
    room = names_attribute_room;
    GrowTable(SpecialStatus, room, a + 1);
    room = names_attribute_room;
    GrowTable(value_room, room, a + 1);
    names_attribute_room = room;
    names_attributes++;
    MaxAtt = a;
    AttName[a] = CopyString(buffer);
    SpecialStatus[a] = 0;
    MaxAttVal[a] = 0;
    value_room[a] = 0;
    // Allocates slot 0 even if no value follows, because ReleaseNames and the "discrete N" case
    // write to it.
    GrowTable(AttValName[a], value_room[a], 1);

    // After an early end of file the attribute read so far is still classified below, and only
    // then does the outer loop stop.
    bool eof_in_list = false;
    do {
      if (!ReadName(file, buffer)) {
        Error(2, AttName[a], "");
        eof_in_list = true;
        break;
      }
      // Values are numbered from 1, so the table needs v + 1 entries.
      const int v = ++MaxAttVal[a];
      GrowTable(AttValName[a], value_room[a], v + 1);
      AttValName[a][v] = CopyString(buffer);
    } while (Delimiter == ',');

    // A single value can only be a keyword. Whichever it is, MaxAttVal drops back to 0 below: the
    // values of a "discrete N" attribute are counted as they are found, and the other kinds have
    // none.
    if (MaxAttVal[a] == 1) {
      const char *value = AttValName[a][1];
      if (strcmp(value, "continuous") == 0) {
        // continuous: nothing more to record
      } else if (strncmp(value, "discrete", 8) == 0) {
        SpecialStatus[a] = 2;
        // Parses what follows the eight letters of "discrete": "discrete 5" gives 5, while a
        // missing number gives 0 and is refused.
        const long n = strtol(value + 8, nullptr, 10);
        if (n < 2) {
          printf("** %s: illegal number of discrete values\n", AttName[a]);
          fflush(stdout);
          exit(1);
        }
        // Room for n values and one more, discovered while cases are read; slot 0
        // holds the declared count.
        FREE(AttValName[a][1]);
        FREE(AttValName[a]);
        // For N = 5 this gives slots 0 to 6: the count, five values and the extra one.
        // RecoverDiscreteNames takes its limit from this room.
        C45_ALLOCATE_ZEROED(AttValName[a], n + 2);
        value_room[a] = static_cast<int>(n + 2);
        // The count is stored as an integer in a pointer slot and must not be dereferenced or
        // freed.
        AttValName[a][0] = reinterpret_cast<char *>(static_cast<intptr_t>(n));
        if (n > MaxDiscrVal) MaxDiscrVal = static_cast<short>(n);
      } else if (strcmp(value, "ignore") == 0) {
        SpecialStatus[a] = 1;
      } else {
        Error(3, AttName[a], "");
      }
      MaxAttVal[a] = 0;
    } else if (MaxAttVal[a] > MaxDiscrVal) {
      MaxDiscrVal = static_cast<short>(MaxAttVal[a]);
    }
    if (eof_in_list) break;
  }
  fclose(file);
}

// Printer ---------------------------------------------------------------------------------

void Indent(short depth, const char *mark, FILE *file) {
  fprintf(file, "\n");
  for (int i = 0; i < depth; i++) fprintf(file, "%s", mark);
}

// Estimates the widest line a node needs, not counting its indentation. For attribute "outlook"
// whose value "overcast" leads to a leaf of class "play", the branch takes 8 + 1 + 4 + 6 = 19 and
// the result is 7 + 4 + 19 = 30.
short MaxLine(const C45Node *node) {
  const int a = node->attribute;
  int max_v = 0;
  for (int v = 1; v <= node->forks; v++) {
    int this_v = node->kind == 2 ? 5 : static_cast<int>(strlen(ValueNameOf(a, v))) + 1;
    if (node->branch[v]->kind == 0)
      this_v += static_cast<int>(strlen(ClassNameOf(node->branch[v]->best_class))) + 6;
    if (this_v > max_v) max_v = this_v;
  }
  return static_cast<short>(strlen(AttNameOf(a)) + 4 + max_v);
}

void Show(const C45Node *node, short depth, FILE *file) {
  // A node without branches is printed as a leaf whatever its kind, so the loops below can rely on
  // the branch array.
  if (node->kind == 0 || node->forks <= 0 || node->branch == nullptr) {
    fprintf(file, " %s (%.1f", ClassNameOf(node->best_class), node->items);
    if (node->errors > 0) fprintf(file, "/%.1f", node->errors);
    fprintf(file, ")");
    return;
  }
  // A node too wide for 80 columns at this depth is set aside. Depth 0 is exempt, otherwise a wide
  // subtree would be put off again when PrintTree comes to print it. With a MaxLine of 30, depth
  // 12 still fits (78) and depth 13 does not (82).
  if (depth > 0 && depth * 4 + MaxLine(node) > 80) {
    if (Subtree < 99) {
      Subdef[++Subtree] = node;
      fprintf(file, "[S%d]", Subtree);
    } else {
      fprintf(file, "[S??]");
    }
    return;
  }
  // Two passes put the branches that end in leaves before those that go deeper.
  for (short v = 1; v <= node->forks; v++) {
    if (node->branch[v]->kind == 0) ShowBranch(depth, node, v, file);
  }
  for (short v = 1; v <= node->forks; v++) {
    if (node->branch[v]->kind != 0) ShowBranch(depth, node, v, file);
  }
}

void ShowBranch(short depth, const C45Node *node, short v, FILE *file) {
  const int a = node->attribute;
  switch (node->kind) {
    case 1:
      Indent(depth, "|   ", file);
      fprintf(file, "%s = %s:", AttNameOf(a), ValueNameOf(a, v));
      break;
    case 2:
      Indent(depth, "|   ", file);
      fprintf(file, "%s %s %g ", AttNameOf(a), v == 1 ? "<=" : ">", node->cut);
      // The interval appears once soft thresholds have moved the bounds apart; ContinTest sets
      // both to the cut.
      if (node->lower != node->upper) fprintf(file, "[%g,%g]", node->lower, node->upper);
      fprintf(file, ":");
      break;
    default: {
      const int values = AttributeValues(a);
      int count = 0, last_value = 0;
      // The first pass counts the members and finds the last one, which decides between "=" and
      // "in {" and later where the brace closes.
      for (int x = 1; x <= values; x++) {
        if (In(x, node->value_sets[v])) {
          count++;
          last_value = x;
        }
      }
      // A branch with an empty value set is left out together with its subtree.
      if (count == 0) return;
      Indent(depth, "|   ", file);
      if (count == 1) {
        fprintf(file, "%s = %s:", AttNameOf(a), ValueNameOf(a, last_value));
        break;
      }
      fprintf(file, "%s in {", AttNameOf(a));
      // Column where the values start: the attribute name plus the five characters of " in {".
      // Continuation lines are padded to it.
      const int skip = static_cast<int>(strlen(AttNameOf(a))) + 5;
      int width = skip;
      bool first = true;
      for (int x = 1; x <= values; x++) {
        if (!In(x, node->value_sets[v])) continue;
        const int length = static_cast<int>(strlen(ValueNameOf(a, x)));
        // Wraps before a value that would not fit. The first value is exempt, since a new line
        // would give it no more room. With width 20, a value of 50 characters wraps, as 20 + 50 +
        // 11 = 81.
        if (!first && width + length + 11 > 80) {
          Indent(depth, "|   ", file);
          for (int i = 0; i < skip; i++) fputc(' ', file);
          width = skip;
        }
        fprintf(file, "%s%c", ValueNameOf(a, x), x == last_value ? '}' : ',');
        width += length + 1;
        first = false;
      }
      fprintf(file, ":");
      break;
    }
  }
  Show(node->branch[v], static_cast<short>(depth + 1), file);
}

// Diagnostic printers ----------------------------------------------------------------

void PrintDistribution(int attribute, int max_value, bool named) {
  printf("\n\t\t\t ");
  for (int c = 0; c <= MaxClass; c++) printf("%7.6s", ClassNameOf(c));
  printf("\n");
  for (int v = 0; v <= max_value; v++) {
    if (named) {
      // Row 0 holds the cases of unknown value. An attribute without listed values is shown as a
      // threshold split, with row 1 below the cut and row 2 above it.
      const char *name = v == 0                            ? "unknown"
                         : AttributeValues(attribute) == 0 ? (v == 1 ? "below" : "above")
                                                           : ValueNameOf(attribute, v);
      printf("\t\t[%-7.7s:", name);
    } else {
      printf("\t\t[%-7d:", v);
    }
    for (int c = 0; c <= MaxClass; c++) printf(" %6.1f", Freq[v][c]);
    printf("]\n");
  }
}

void PrintSubset(int attribute, const unsigned char *set) {
  bool first = true;
  for (int v = 1; v <= AttributeValues(attribute); v++) {
    if (!In(v, set)) continue;
    printf("%s%s", first ? "" : ", ", ValueNameOf(attribute, v));
    first = false;
  }
}

// Rows are the true classes and columns the classes assigned; zero cells are left blank so that
// the errors stand out.
void PrintConfusionMatrix(int **matrix) {
  // Larger tables are skipped altogether.
  if (MaxClass + 1 > 21) return;
  printf("\n\n\t");
  for (int c = 0; c <= MaxClass; c++) printf("  (%c)", 'a' + c);
  printf("\t<-classified as\n\t");
  for (int c = 0; c <= MaxClass; c++) printf(" ----");
  printf("\n");
  for (int r = 0; r <= MaxClass; r++) {
    printf("\t");
    for (int c = 0; c <= MaxClass; c++) {
      if (matrix[r][c] != 0) {
        printf("%5d", matrix[r][c]);
      } else {
        printf("     ");
      }
    }
    printf("\t(%c): class %s\n", 'a' + r, ClassNameOf(r));
  }
  printf("\n");
}

// Tree files -------------------------------------------------------------------------

void StreamOut(const void *bytes, int n) {
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  // Bytes go out in memory order, so a tree file can be read back only where type sizes and byte
  // order agree.
  for (int i = 0; i < n; i++) putc(p[i], TRf);
}

// Reads n bytes; a file that ends first is malformed.
void StreamIn(void *buffer, int n) {
  unsigned char *p = static_cast<unsigned char *>(buffer);
  for (int i = 0; i < n; i++) {
    const int c = getc(TRf);
    if (c == EOF) OnErrorExit(kFileError, "Truncated C4.5 tree file");
    p[i] = static_cast<unsigned char>(c);
  }
}

// Writes a node before its branches, in the field order InTree reads. The numbers of classes and
// values are not stored, so reading needs the same MaxClass and MaxAttVal to find the right
// lengths.
void OutTree(const C45Node *node) {
  StreamOut(&node->kind, sizeof(short));
  StreamOut(&node->best_class, sizeof(short));
  StreamOut(&node->items, sizeof(float));
  StreamOut(&node->errors, sizeof(float));
  StreamOut(node->class_dist, static_cast<int>((MaxClass + 1) * sizeof(float)));
  // A leaf ends after its class distribution; InTree returns at the same point.
  if (node->kind == 0) return;
  StreamOut(&node->attribute, sizeof(int));
  StreamOut(&node->forks, sizeof(short));
  if (node->kind == 2) {
    StreamOut(&node->cut, sizeof(float));
    StreamOut(&node->lower, sizeof(float));
    StreamOut(&node->upper, sizeof(float));
  } else if (node->kind == 3) {
    const int bytes = (MaxAttVal[node->attribute] >> 3) + 1;
    for (int v = 1; v <= node->forks; v++) StreamOut(node->value_sets[v], bytes);
  }
  for (int v = 1; v <= node->forks; v++) OutTree(node->branch[v]);
}

C45Node *InTree() {
  C45Node *node;
  C45_ALLOCATE_ZEROED(node, 1);
  node->classes = static_cast<short>(MaxClass + 1);
  StreamIn(&node->kind, sizeof(short));
  StreamIn(&node->best_class, sizeof(short));
  StreamIn(&node->items, sizeof(float));
  StreamIn(&node->errors, sizeof(float));
  // Checked before anything depends on them: kind selects the fields that follow, and best_class
  // is used as an index by the printer and by pruning.
  if (node->kind < 0 || node->kind > 3 || node->best_class < 0 || node->best_class > MaxClass) {
    OnErrorExit(kFileError, "Malformed C4.5 tree file");
  }
  C45_ALLOCATE_ZEROED(node->class_dist, MaxClass + 1);
  StreamIn(node->class_dist, static_cast<int>((MaxClass + 1) * sizeof(float)));
  if (node->kind == 0) return node;
  StreamIn(&node->attribute, sizeof(int));
  StreamIn(&node->forks, sizeof(short));
  // The tested attribute and the branch count must fit the current names.
  const int a = node->attribute;
  // A threshold test must have exactly two branches; other tests have at most one branch per value
  // of the attribute.
  if (a < 0 || a > MaxAtt || node->forks < 1 ||
      (node->kind == 2 ? node->forks != 2 : node->forks > (MaxAttVal[a] > 0 ? MaxAttVal[a] : 0))) {
    OnErrorExit(kFileError, "Malformed C4.5 tree file");
  }
  if (node->kind == 2) {
    StreamIn(&node->cut, sizeof(float));
    StreamIn(&node->lower, sizeof(float));
    StreamIn(&node->upper, sizeof(float));
  } else if (node->kind == 3) {
    const int bytes = (MaxAttVal[a] >> 3) + 1;
    C45_ALLOCATE_ZEROED(node->value_sets, node->forks + 1);
    for (int v = 1; v <= node->forks; v++) {
      C45_ALLOCATE_ZEROED(node->value_sets[v], bytes);
      StreamIn(node->value_sets[v], bytes);
    }
  }
  // Branches are numbered from 1, and slot 0 stays null.
  C45_ALLOCATE_ZEROED(node->branch, node->forks + 1);
  for (int v = 1; v <= node->forks; v++) node->branch[v] = InTree();
  return node;
}

// Values of "discrete N" attributes come from the cases rather than the names file, so their texts
// must travel with the tree. Each is stored as a length that includes the terminator, then its
// characters.
void SaveDiscreteNames() {
  for (int a = 0; a <= MaxAtt && a < names_attributes; a++) {
    if (SpecialStatus[a] != 2) continue;
    const int count = MaxAttVal[a];
    StreamOut(&count, sizeof(int));
    for (int v = 1; v <= count; v++) {
      const char *name = AttValName[a][v] != nullptr ? AttValName[a][v] : "";
      const int length = static_cast<int>(strlen(name)) + 1;
      StreamOut(&length, sizeof(int));
      StreamOut(name, length);
    }
  }
}

void RecoverDiscreteNames() {
  for (int a = 0; a <= MaxAtt && a < names_attributes; a++) {
    if (SpecialStatus[a] != 2) continue;
    int count;
    StreamIn(&count, sizeof(int));
    // At most the declared count plus one: the room of the value table.
    if (count < 0 || count > value_room[a] - 1) OnErrorExit(kFileError, "Malformed C4.5 tree file");
    for (int v = 1; v <= count; v++) {
      int length;
      StreamIn(&length, sizeof(int));
      // Guards the allocation and the index length - 1 below against a damaged length.
      if (length < 1 || length > kNameBuffer) OnErrorExit(kFileError, "Malformed C4.5 tree file");
      if (AttValName[a][v] != nullptr) FREE(AttValName[a][v]);
      C45_ALLOCATE_ZEROED(AttValName[a][v], length);
      StreamIn(AttValName[a][v], length);
      // Ends the string even if the stored bytes do not.
      AttValName[a][v][length - 1] = '\0';
    }
    MaxAttVal[a] = count;
  }
}

// Consecutive saves with one extension go into the same open file, one tree after another.
void SaveTree(const C45Node *tree, const char *extension, const char *base) {
  if (strcmp(last_extension, extension) != 0) {
    snprintf(last_extension, sizeof last_extension, "%s", extension);
    if (TRf != nullptr) fclose(TRf);
    snprintf(Fn, sizeof Fn, "%s%s", base, extension);
    TRf = fopen(Fn, "wb");
    if (TRf == nullptr) Error(0, Fn, " for writing");
  }
  // A leading byte announces a tree; GetTree reads it to tell an empty file from one that holds a
  // tree.
  putc('\n', TRf);
  OutTree(tree);
  SaveDiscreteNames();
  fflush(TRf);
}

// Reads the first tree of a file, or returns null for an empty one. The open save file is closed
// first because both directions share TRf.
C45Node *GetTree(const char *extension, const char *base) {
  if (TRf != nullptr) fclose(TRf);
  last_extension[0] = '\0';
  snprintf(Fn, sizeof Fn, "%s%s", base, extension);
  TRf = fopen(Fn, "rb");
  if (TRf == nullptr) Error(0, Fn, "");
  C45Node *tree = nullptr;
  if (getc(TRf) != EOF) {
    tree = InTree();
    RecoverDiscreteNames();
  }
  fclose(TRf);
  TRf = nullptr;
  return tree;
}

}  // namespace c45

void PrintTree(const C45Node *tree, FILE *file) {
  // Held for the whole printout, because Subtree, Subdef and the name tables are shared.
  std::lock_guard<std::recursive_mutex> hold(C45ModuleLock());
  using namespace c45;
  if (tree == nullptr) return;
  Subtree = 0;
  fprintf(file, "Decision Tree:\n");
  Show(tree, 0, file);
  fprintf(file, "\n");
  // Subtree can grow during this loop: printing one subtree may set aside others, which are then
  // reached in turn.
  for (short s = 1; s <= Subtree; s++) {
    fprintf(file, "\n\nSubtree [S%d]\n", s);
    Show(Subdef[s], 0, file);
    fprintf(file, "\n");
  }
  fprintf(file, "\n");
}
