// The global name tables, expanded from the lists of names.h.
#include "core/names.h"

// Drops the id and leaves the string literal with a comma. The comma after the last row is legal
// in a brace initialiser, so the lists need no special last row. It takes two arguments and so
// fits the two-column lists; handing it to LEARNER_LIST or ML_METHOD_LIST would not compile.
#define WORKBENCH_NAME_TEXT(id, name) name,
// Form for the two lists with four columns. The family and the variant do not reach the output, so
// the records and flags named in those rows need no declaration in this file.
#define WORKBENCH_ROW_TEXT(id, name, family, variant) name,

// A const array at namespace scope is local to its source file by default; the extern declaration
// in the header gives this one external linkage, so the include must come before the definitions.
// The initialiser holds only literals, which makes the table ready before any constructor of a
// global object runs.
const char *const learner[LEARNER_COUNT] = {LEARNER_LIST(WORKBENCH_ROW_TEXT)};
const char *const ml_method[ML_METHOD_COUNT] = {ML_METHOD_LIST(WORKBENCH_ROW_TEXT)};
// The bound and the 369 literals come from one list and so agree. With a larger bound the spare
// slots would be null pointers and no error would be raised; with a smaller one the compiler would
// refuse the surplus.
const char *const external[EXTERNAL_COUNT] = {EXTERNAL_LIST(WORKBENCH_NAME_TEXT)};
const char *const ml_ext_method[ML_EXT_METHOD_COUNT] = {ML_EXT_METHOD_LIST(WORKBENCH_NAME_TEXT)};
const char *const ml_ext_base_method[ML_EXT_BASE_METHOD_COUNT] = {
    ML_EXT_BASE_METHOD_LIST(WORKBENCH_NAME_TEXT)};
const char *const ensembles[ENSEMBLES_COUNT] = {ENSEMBLES_LIST(WORKBENCH_NAME_TEXT)};
const char *const ml_ensemble_methods[ML_ENSEMBLE_METHODS_COUNT] = {
    ML_ENSEMBLE_METHODS_LIST(WORKBENCH_NAME_TEXT)};
const char *const semi_supervised_ml_method[SEMI_SUPERVISED_ML_METHOD_COUNT] = {
    SEMI_SUPERVISED_ML_METHOD_LIST(WORKBENCH_NAME_TEXT)};
const char *const isalgorithm[ISALGORITHM_COUNT] = {ISALGORITHM_LIST(WORKBENCH_NAME_TEXT)};
const char *const fsalgorithm[FSALGORITHM_COUNT] = {FSALGORITHM_LIST(WORKBENCH_NAME_TEXT)};
const char *const fralgorithm[FRALGORITHM_COUNT] = {FRALGORITHM_LIST(WORKBENCH_NAME_TEXT)};
const char *const isfsalgorithm[ISFSALGORITHM_COUNT] = {ISFSALGORITHM_LIST(WORKBENCH_NAME_TEXT)};
const char *const ml_instance_selection[ML_INSTANCE_SELECTION_COUNT] = {
    ML_INSTANCE_SELECTION_LIST(WORKBENCH_NAME_TEXT)};
const char *const ml_feature_selection[ML_FEATURE_SELECTION_COUNT] = {
    ML_FEATURE_SELECTION_LIST(WORKBENCH_NAME_TEXT)};
const char *const search[SEARCH_COUNT] = {SEARCH_LIST(WORKBENCH_NAME_TEXT)};
const char *const subset_combination[SUBSET_COMBINATION_COUNT] = {
    SUBSET_COMBINATION_LIST(WORKBENCH_NAME_TEXT)};
const char *const subset_evaluation[SUBSET_EVALUATION_COUNT] = {
    SUBSET_EVALUATION_LIST(WORKBENCH_NAME_TEXT)};
const char *const feature_subset_evaluation[FEATURE_SUBSET_EVALUATION_COUNT] = {
    FEATURE_SUBSET_EVALUATION_LIST(WORKBENCH_NAME_TEXT)};
const char *const evolutionary_scheme[EVOLUTIONARY_SCHEME_COUNT] = {
    EVOLUTIONARY_SCHEME_LIST(WORKBENCH_NAME_TEXT)};
const char *const proximity[PROXIMITY_COUNT] = {PROXIMITY_LIST(WORKBENCH_NAME_TEXT)};
const char *const votes_recording[VOTES_RECORDING_COUNT] = {
    VOTES_RECORDING_LIST(WORKBENCH_NAME_TEXT)};
const char *const merge_method[MERGE_METHOD_COUNT] = {MERGE_METHOD_LIST(WORKBENCH_NAME_TEXT)};
// "Ordered Votes Difference" lands in slots 5 and 7. Whether the two pointers are equal is left to
// the compiler, so the entries can be told apart by index, not by address or text.
const char *const margin_method[MARGIN_METHOD_COUNT] = {MARGIN_METHOD_LIST(WORKBENCH_NAME_TEXT)};
const char *const estimation[ESTIMATION_COUNT] = {ESTIMATION_LIST(WORKBENCH_NAME_TEXT)};
const char *const class_imbalance_method[CLASS_IMBALANCE_METHOD_COUNT] = {
    CLASS_IMBALANCE_METHOD_LIST(WORKBENCH_NAME_TEXT)};
const char *const ml_class_imbalance_method[ML_CLASS_IMBALANCE_METHOD_COUNT] = {
    ML_CLASS_IMBALANCE_METHOD_LIST(WORKBENCH_NAME_TEXT)};
const char *const smote_variant[SMOTE_VARIANT_COUNT] = {SMOTE_VARIANT_LIST(WORKBENCH_NAME_TEXT)};
const char *const plsmote_strat[PLSMOTE_STRAT_COUNT] = {PLSMOTE_STRAT_LIST(WORKBENCH_NAME_TEXT)};
const char *const label_propagation[LABEL_PROPAGATION_COUNT] = {
    LABEL_PROPAGATION_LIST(WORKBENCH_NAME_TEXT)};
const char *const ml_resampling[ML_RESAMPLING_COUNT] = {ML_RESAMPLING_LIST(WORKBENCH_NAME_TEXT)};
const char *const compensate_ci[COMPENSATE_CI_COUNT] = {COMPENSATE_CI_LIST(WORKBENCH_NAME_TEXT)};
const char *const implementation[IMPLEMENTATION_COUNT] = {IMPLEMENTATION_LIST(WORKBENCH_NAME_TEXT)};
const char *const sampling[SAMPLING_COUNT] = {SAMPLING_LIST(WORKBENCH_NAME_TEXT)};
const char *const samplingmethod[SAMPLINGMETHOD_COUNT] = {SAMPLINGMETHOD_LIST(WORKBENCH_NAME_TEXT)};
const char *const partitions[PARTITIONS_COUNT] = {PARTITIONS_LIST(WORKBENCH_NAME_TEXT)};
const char *const mlpartition[MLPARTITION_COUNT] = {MLPARTITION_LIST(WORKBENCH_NAME_TEXT)};
const char *const clustering[CLUSTERING_COUNT] = {CLUSTERING_LIST(WORKBENCH_NAME_TEXT)};
const char *const discretizer[DISCRETIZER_COUNT] = {DISCRETIZER_LIST(WORKBENCH_NAME_TEXT)};
const char *const nbcinterval[NBCINTERVAL_COUNT] = {NBCINTERVAL_LIST(WORKBENCH_NAME_TEXT)};
const char *const distances[DISTANCES_COUNT] = {DISTANCES_LIST(WORKBENCH_NAME_TEXT)};
const char *const split_measure[SPLIT_MEASURE_COUNT] = {SPLIT_MEASURE_LIST(WORKBENCH_NAME_TEXT)};
const char *const dl_size[DL_SIZE_COUNT] = {DL_SIZE_LIST(WORKBENCH_NAME_TEXT)};
const char *const ps_strategy[PS_STRATEGY_COUNT] = {PS_STRATEGY_LIST(WORKBENCH_NAME_TEXT)};
const char *const ml_kperlabel_method[ML_KPERLABEL_METHOD_COUNT] = {
    ML_KPERLABEL_METHOD_LIST(WORKBENCH_NAME_TEXT)};
const char *const performance[PERFORMANCE_COUNT] = {PERFORMANCE_LIST(WORKBENCH_NAME_TEXT)};
const char *const regressor[REGRESSOR_COUNT] = {REGRESSOR_LIST(WORKBENCH_NAME_TEXT)};
const char *const transfer_functions[TRANSFER_FUNCTIONS_COUNT] = {
    TRANSFER_FUNCTIONS_LIST(WORKBENCH_NAME_TEXT)};
// Slot 0 is "Random" and slot 1 "Cluster based". A new table needs its list, its enum and extern
// declaration in the header, and a definition like this one; without the definition a use of the
// array fails at link time.
const char *const undersampling_methods[UNDERSAMPLING_METHODS_COUNT] = {
    UNDERSAMPLING_METHODS_LIST(WORKBENCH_NAME_TEXT)};
