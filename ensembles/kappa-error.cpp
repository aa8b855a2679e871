// Kappa-error diagrams of trained single-label classifiers.
//
// For members i and j with predictions a and b on the same n instances, the point
// of the pair is (kappa(a, b), (e_i + e_j) / 2), kappa being Cohen's kappa of the
// two labellings (1 when chance agreement leaves no room) and e the error rate.
// Diverse, accurate ensembles put their points low and to the left.
#include "ensembles/kappa-error.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "data/metrics-class.h"
#include "ensembles/ensemble.h"
#include "ensembles/hybrid-ensemble.h"
#include "ensembles/members.h"
#include "single/coding.h"
#include "single/learner.h"
#include "trees/forest-rforest.h"

namespace {

// Opens in text mode, "at" adding to the end of an existing file and "wt" emptying it first.
// Callers use the result without testing it, so they rely on OnErrorExit not coming back after a
// failed open. The caller must fclose the stream.
FILE *OpenDiagram(const char *file_name, bool append) {
  FILE *file = fopen(file_name, append ? "at" : "wt");
  if (file == nullptr) {
    const std::string message = std::string("Cannot open kappa-error file ") + file_name;
    OnErrorExit(kFileError, message.c_str());
  }
  return file;
}

// One diagram per two-class column of an output coder whose members are
// ensembles, appended to the file; the means are averaged over the columns.
void CoderKappaError(const GlobalParameters *params, int id, int n_features, int **sparse,
                     const int *features, double **data, int n, const int *labels,
                     const LearnerModel *model, double *mean_kappa, double *mean_error,
                     const char *file_name) {
  // A null model counts as having no coder. The test below reads coder->base only after the null
  // check, so the order of its two conditions matters.
  const OutputCoder *coder = model ? model->ocoder : nullptr;
  // A column gives a diagram only if its own classifier has several members to pair, hence the
  // IsEnsemble test on the coder's base learner. Returning here leaves the means at the zeros
  // KappaError stored before the call, and the file is not opened.
  if (coder == nullptr || !IsEnsemble(coder->base)) {
    PrintWarning("No Kappa-error diagram for this model");
    return;
  }
  // Decides what a code of 0 means in the loop below. With one-vs-all each row stays in every
  // column; with the other coder a class coded 0 takes no part in that column and its rows are
  // left out.
  const bool one_vs_all = id == LEARNER_OVA;
  int *blabels;
  double **bdata;
  int **bindex = nullptr;
  // The three work arrays are sized for the largest case, all n rows in one column, and are
  // refilled from index 0 for each column. They hold labels and borrowed row pointers, never
  // copies of the feature values.
  AllocateOrExit(&blabels, static_cast<uint32_t>(n), "KappaError", "blabels");
  AllocateOrExit(&bdata, static_cast<uint32_t>(n), "KappaError", "bdata");
  // bindex stays null for dense data, and that null is passed on to KappaError, so its presence
  // must follow that of sparse.
  if (sparse) AllocateOrExit(&bindex, static_cast<uint32_t>(n), "KappaError", "bindex");
  double kappa_sum = 0.0, error_sum = 0.0;
  for (int column = 0; column < coder->n_columns; column++) {
    int count = 0;
    for (int i = 0; i < n; i++) {
      // The code matrix is read by class first and column second, so labels[i] has to be a valid
      // class row of this coder.
      const int code = coder->code[labels[i]][column];
      // For three classes coded 1, -1 and 0 in a column, the one-vs-all case keeps all three as
      // labels 0, 1 and 1, while the other case keeps the first two as 0 and 1 and drops the
      // third.
      if (!one_vs_all && code == 0) continue;
      // The kept rows are packed at the front, so bdata, bindex and blabels share the position
      // count. It is advanced only after all of them are written, which keeps row, sparse index
      // and label together.
      bdata[count] = data[i];
      if (bindex) bindex[count] = sparse[i];
      // The positive side of the column becomes class 0 and the rest class 1. The binary members'
      // answers are compared with these labels, so the mapping has to agree with the one the
      // columns were trained on.
      blabels[count] = code == 1 ? 0 : 1;
      count++;
    }
    // The slot is the address of a pointer to the column's ensemble, the form KappaError expects
    // for its ensemble argument. KappaError checks the pointer inside the slot itself, so only the
    // slot is tested here.
    void *const *slot = coder->binary_ens ? coder->binary_ens[column] : nullptr;
    // A column without rows or without a stored slot writes no lines and adds nothing to the sums.
    if (count == 0 || slot == nullptr) continue;
    double kappa = 0.0, error = 0.0;
    // Calls back into the dispatcher with the base learner's id, so each column is drawn by the
    // routine fitting that learner, as a problem of 2 classes. The model is null, so a base whose
    // case reads model->forest draws nothing and gives zeros. Append is true because every column
    // writes to the same file; opening it afresh would erase the lines of the columns before.
    KappaError(params, coder->base, n_features, 2, bindex, features, bdata, count, blabels, slot,
               nullptr, &kappa, &error, file_name, true);
    // These are means over one column's member pairs, so each column weighs the same however many
    // rows it kept. Columns with kappas 0.2, 0.4 and 0.6 give a mean of 0.4.
    kappa_sum += kappa;
    error_sum += error;
  }
  // The divisor is the coder's full column count, a skipped column entering as 0. With no columns
  // the division is avoided and the zeros set by KappaError remain.
  if (coder->n_columns > 0) {
    *mean_kappa = kappa_sum / coder->n_columns;
    *mean_error = error_sum / coder->n_columns;
  }
  // Frees the pointer arrays only. The rows they point to belong to the caller's data and sparse
  // matrices and must stay alive.
  FREE(blabels);
  FREE(bdata);
  if (bindex) FREE(bindex);
}

}  // namespace

// Works from finished answers, predictions[t][i] being member t's class for instance i, so it
// needs no knowledge of the learner behind them. It first finds each member's error rate, then
// visits each unordered pair once, writing its point and adding it to the sums. Both means are
// zeroed first, so they hold defined values even when there is no pair.
void KappaErrorOfPredictions(int *const *predictions, int T, int n, const int *labels,
                             int n_classes, double *mean_kappa, double *mean_error,
                             const char *file_name, bool append) {
  *mean_kappa = 0.0;
  *mean_error = 0.0;
  // The file is opened before the pairs are counted, so with fewer than two members it is still
  // created, or emptied when append is false.
  FILE *file = OpenDiagram(file_name, append);
  // The size is kept at 1 or more because a negative T would turn into a huge unsigned length.
  std::vector<double> error(T > 0 ? T : 1, 0.0);
  for (int t = 0; t < T; t++) {
    int wrong = 0;
    // The comparison adds 1 for a wrong answer and 0 for a right one.
    for (int i = 0; i < n; i++) wrong += predictions[t][i] != labels[i];
    // The cast comes before the division, so 3 wrong of 12 gives 0.25 and not an integer 0. With
    // no instances the rate is set to 0 rather than dividing by zero.
    error[t] = n > 0 ? static_cast<double>(wrong) / n : 0.0;
  }
  double kappa_sum = 0.0, error_sum = 0.0;
  // Starting at 1 with j below i leaves out self-pairs and mirrored pairs. Three members give the
  // lines (1,0), (2,0), (2,1), in that order.
  for (int i = 1; i < T; i++)
    for (int j = 0; j < i; j++) {
      // Kappa measures agreement beyond chance. Two members that agree on 0.8 of the instances,
      // where chance alone would give 0.5, score (0.8 - 0.5) / (1 - 0.5) = 0.6.
      const double kappa = KappaMetric(predictions[i], predictions[j], n_classes, n);
      const double e = (error[i] + error[j]) / 2.0;
      // The file gets six decimals, so a pair with kappa 0.6 and member errors 0.1 and 0.3 is
      // written as "0.600000, 0.200000". The sums below take the unrounded values.
      fprintf(file, "%lf, %lf\n", kappa, e);
      kappa_sum += kappa;
      error_sum += e;
    }
  // Fewer than two members have no pair: both means stay 0.
  const double pairs = T * (T - 1) / 2.0;
  // Four members make 4 * 3 / 2 = 6 pairs, the number of lines written above. T of 0 or 1 gives 0,
  // and the test then prevents 0 / 0.
  if (pairs > 0) {
    *mean_kappa = kappa_sum / pairs;
    *mean_error = error_sum / pairs;
  }
  // Closing flushes the lines before the next coder column reopens the same file to append to it.
  fclose(file);
}

// Fills a table of member answers and leaves the statistics to KappaErrorOfPredictions. All
// members are asked under the single learner id ensemble->base, so it suits only records whose
// members are of one kind. Each member counts equally, as no voting weight is read.
void AdaBoostKappaError(const GlobalParameters *params, const BoostEnsemble *ensemble,
                        int n_features, int n_classes, int **sparse, const int *features,
                        double **data, int n, const int *labels, double *mean_kappa,
                        double *mean_error, const char *file_name, bool append) {
  const int T = ensemble->T;
  // The fields are given by position, so a change to the order of EnsembleSet's members has to be
  // followed here.
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, nullptr, features};
  int **predictions = nullptr;
  // One row per member and one column per instance, T * n integers held at once, since each pair
  // needs the full answers of both members.
  AllocateIntegerMatrix(&predictions, T, n);
  for (int t = 0; t < T; t++)
    for (int i = 0; i < n; i++)
      predictions[t][i] = MemberClass(params, ensemble->base, &ensemble->bcs[t], set, features, i);
  KappaErrorOfPredictions(predictions, T, n, labels, n_classes, mean_kappa, mean_error, file_name,
                          append);
  // T must be the row count used for the allocation. The table is freed only after the diagram has
  // been written from it.
  FreeIntegerMatrix(&predictions, T);
}

// Chooses the drawing routine by learner id. Boosting-style records come through ensemble, the
// address of an untyped pointer, while forests and output coders are read from model. The casts
// are unchecked, so id must name the learner that really built the record. The means are zeroed
// before anything else, so a case that only warns or finds no record reports 0 and 0.
void KappaError(const GlobalParameters *params, int id, int n_features, int n_classes, int **sparse,
                const int *features, double **data, int n, const int *labels, void *const *ensemble,
                const LearnerModel *model, double *mean_kappa, double *mean_error,
                const char *file_name, bool append) {
  *mean_kappa = 0.0;
  *mean_error = 0.0;
  // An id outside the learner table returns silently before the cast to LearnerId.
  if (id < 0 || id >= n_classifier) return;
  // There is no default case, which lets a compiler warn about an enumerator without a case. A new
  // learner therefore needs its own entry; without one it would fall out of the switch with zero
  // means and no message.
  switch (static_cast<LearnerId>(id)) {
    case LEARNER_SVM:
    case LEARNER_K_NN:
    case LEARNER_C4_5:
    case LEARNER_ELM:
    case LEARNER_MLP:
    case LEARNER_NBC:
    case LEARNER_DT_ACCURACY:
    case LEARNER_IBT:
      // The warning cases return without opening the file, so an earlier diagram of the same name
      // stays as it was.
      PrintWarning("No Kappa-error diagram for this model");
      return;
    case LEARNER_RF:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_1_NN:
    case LEARNER_GAUSSIANNBC:
    case LEARNER_DT_CART:
    case LEARNER_DT_C4_5:
    case LEARNER_DT_ID3:
    case LEARNER_LR:
      PrintWarning("No Kappa-error diagram for this model");
      return;
    case LEARNER_RFOREST:
    case LEARNER_EXTRATREE:
      // Forests are found in model->forest and the ensemble argument is ignored. A missing forest
      // gives zero means without a warning.
      if (model && model->forest)
        ForestKappaError(static_cast<const Forest *>(model->forest), n_classes, sparse, data, n,
                         labels, mean_kappa, mean_error, file_name, append);
      return;
    case LEARNER_SVM_K:
    case LEARNER_RK_NN:
    case LEARNER_CRAZYTREE:
    case LEARNER_CRAZYOBLIQUETREE:
    case LEARNER_NOISYFOREST:
    case LEARNER_CRAZIESTFOREST:
    case LEARNER_FCNNSVM:
      PrintWarning("No Kappa-error diagram for this model");
      return;
    case LEARNER_OVO:
      // The id is passed on because CoderKappaError serves both coders and tells them apart by it.
      CoderKappaError(params, id, n_features, sparse, features, data, n, labels, model, mean_kappa,
                      mean_error, file_name);
      return;
    case LEARNER_ADABOOST_M1:
    case LEARNER_MADABOOST:
    case LEARNER_MULTIBOOST:
    case LEARNER_BAGGING:
    case LEARNER_GENTLEBOOST:
      // Both levels are tested: the caller may have no slot at all, or a slot still holding null.
      // Either way nothing is drawn and no warning appears. An id may join a group like this one
      // only if its record is a BoostEnsemble.
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_REWEIGHTBOOST:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_FLOATBOOST:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_FEATUREBOOST:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_ARCING:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_LOGITBOOST:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_LEARNINGFROMBITES:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_RSM:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_FILTERBOOST:
    case LEARNER_ADAC1:
    case LEARNER_ADAC2:
    case LEARNER_ADAC3:
    case LEARNER_CSB0:
    case LEARNER_CSB1:
    case LEARNER_CSB2:
    case LEARNER_ADABOOST:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_OVA:
      // This is the one id for which rows coded 0 are kept, as members of the negative class.
      CoderKappaError(params, id, n_features, sparse, features, data, n, labels, model, mean_kappa,
                      mean_error, file_name);
      return;
    case LEARNER_DISCRETEADABOOST:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_REALADABOOST:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_ADABOOST_NC:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_MODESTADABOOST:
    case LEARNER_MPBOOST:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_ADABOOST_OC:
    case LEARNER_ADABOOST_ECC:
      PrintWarning("No Kappa-error diagram for this model");
      return;
    case LEARNER_ADABOOST_M2:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_ECOC:
    case LEARNER_ECOC_SPARSE:
      PrintWarning("No Kappa-error diagram for this model");
      return;
    case LEARNER_ADABOOST_MH:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_EMPHASISBOOST:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_ADABOOST_M1W:
    case LEARNER_BOOSTMA:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_CASCADEVOTING:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_ADABOOSTEPIC:
    case LEARNER_AVEBOOST:
    case LEARNER_A_BOOSTING:
    case LEARNER_VOTING_BOOST:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_HBOOST:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_BBOB:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_BCEI:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_MARGINBOOST:
    case LEARNER_WEIGHTBOOST:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_ADABOOST_SECC:
      PrintWarning("No Kappa-error diagram for this model");
      return;
    case LEARNER_SMOOTHBOOST:
    case LEARNER_EPIBOOST:
    case LEARNER_FLEXBOOST:
    case LEARNER_LIUBOOST:
    case LEARNER_DBUBOOST:
    case LEARNER_WAGGING:
    case LEARNER_JOUSBOOSTOS:
    case LEARNER_JOUSBOOSTUS:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_CLUSTERBASED:
    case LEARNER_GRPLOSS:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_NNBOOST:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_ADABOOST_P:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_DECORATE:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_DELAK:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_VADABOOST:
    case LEARNER_M_ADABOOST:
    case LEARNER_A_BAGGING:
    case LEARNER_SSADABOOST:
    case LEARNER_LOCALBOOST:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_ADABOOST_ERP:
      PrintWarning("No Kappa-error diagram for this model");
      return;
    case LEARNER_IBRF:
      // Though listed among boosting learners, this id keeps its members in model->forest, so it
      // takes the forest route.
      if (model && model->forest)
        ForestKappaError(static_cast<const Forest *>(model->forest), n_classes, sparse, data, n,
                         labels, mean_kappa, mean_error, file_name, append);
      return;
    case LEARNER_TLUSBOOST:
    case LEARNER_SIBAG:
    case LEARNER_MIBAG:
    case LEARNER_SIBOOST:
    case LEARNER_MIBOOST:
    case LEARNER_DPF_EL:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_SBOOST_1:
    case LEARNER_SBOOST_2:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_MSMOOTHBOOST:
      PrintWarning("No Kappa-error diagram for this model");
      return;
    case LEARNER_MPSUBOOST:
    case LEARNER_CUSBOOST:
    case LEARNER_ASYMBC:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_CSBBOOST:
      // Drawn from the forest in spite of its neighbours, so a record passed in ensemble is not
      // looked at.
      if (model && model->forest)
        ForestKappaError(static_cast<const Forest *>(model->forest), n_classes, sparse, data, n,
                         labels, mean_kappa, mean_error, file_name, append);
      return;
    case LEARNER_WHMBOOST:
      // The record here is a HybridEnsemble, whose base is an array with one learner id per
      // member. It cannot go through AdaBoostKappaError, which reads base as one id shared by all
      // members, so it has a routine of its own.
      if (ensemble && *ensemble)
        HybridKappaError(params, static_cast<const HybridEnsemble *>(*ensemble), n_features,
                         n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                         file_name, append);
      return;
    case LEARNER_RBBOOST:
    case LEARNER_EXTREMEBOOST:
    case LEARNER_EXTREMEBOOSTC:
      if (ensemble && *ensemble)
        AdaBoostKappaError(params, static_cast<const BoostEnsemble *>(*ensemble), n_features,
                           n_classes, sparse, features, data, n, labels, mean_kappa, mean_error,
                           file_name, append);
      return;
    case LEARNER_CRAZYFOREST:
      // Of the similarly named forest ids around here, this one and LEARNER_BITCRAZIERFOREST draw
      // a diagram; the other two only warn.
      if (model && model->forest)
        ForestKappaError(static_cast<const Forest *>(model->forest), n_classes, sparse, data, n,
                         labels, mean_kappa, mean_error, file_name, append);
      return;
    case LEARNER_CRAZYOBLIQUEFOREST:
      PrintWarning("Kappa-error diagram not yet implemented for this model");
      return;
    case LEARNER_BITCRAZIERFOREST:
      if (model && model->forest)
        ForestKappaError(static_cast<const Forest *>(model->forest), n_classes, sparse, data, n,
                         labels, mean_kappa, mean_error, file_name, append);
      return;
    case LEARNER_CRAZIERFOREST:
      PrintWarning("No Kappa-error diagram for this model");
      return;
    case LEARNER_COUNT:  // outside the table, handled above
      break;
  }
}
