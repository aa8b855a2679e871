// Name tables of the enumerated options.
//
// Every option whose value is one of a fixed set of names stores the index of the
// name in one of these global tables; dispatchers look that index up and reports
// print the name at it. Each table is one X-macro list below, expanded once into an
// enum of ids, once into the global array of names (names.cpp) and once into the
// table's n_ count, so names, ids and counts cannot drift apart.
//
// An id is the table's prefix followed by the name in upper case, every run of other
// characters replaced by '_' ('+' spelt _PLUS, '*' _STAR); a repeated name gets a
// suffix _2. Names are kept exactly as the system prints them, misspellings and
// duplicates included ("Ordered Votes Difference" stands twice in margin_method).
//
// Counts: each table has <TABLE>_COUNT (its number of names) and the global count
// named n_<table>, with four exceptions kept from the system: `learner` is counted by
// n_classifier, `ml_method` by n_mlmethod, `regressor` by n_regressors, and
// `external` has no n_ count (its one option passes EXTERNAL_COUNT). Two counts are
// smaller than their tables, which makes the last names unselectable:
// n_margin_method (8 of 9) and n_subset_evaluation (4 of 7). n_base_classifier and
// n_ml_base_classifier limit one option each to the first names of learner and
// ml_method. The last two tables are the loader's own (transfer functions and
// undersampling methods).
#pragma once

// The rows of the two dispatch tables. LEARNER_LIST and ML_METHOD_LIST carry, after
// the id and the name, the row of the learner or method in its dispatch table, so
// names, ids and rows are one list:
//
//   X(LEARNER_ADABOOST_M1, "AdaBoost.M1", kAdaBoostLearners, ADABOOST_FLAG_ADABOOST_M1)
//     id, name, family record (single/learner-family.h), flag the family reads (or 0)
//   X(ML_RAKEL_O, "RAkEL-O", kRAkELMethods, GRID_RAKEL_O)
//     id, name, family record (multilabel/ml-method-family.h), hyper-parameter grid
//     (multilabel/ml-cross-validation.h; GRID_NO_HYPER_PARAMETERS where there is none)
//
// Building a learner or method is changing its row from the shared
// kNotYetImplementedLearners / kNotYetImplementedMethods to the record of its family,
// defined in the family's file and declared in the family's header. Only the
// dispatchers (single/learner.cpp, multilabel/ml-method.cpp,
// multilabel/ml-cross-validation.cpp) expand the last two columns.

// `learner`: 113 names.
#define LEARNER_LIST(X)                                                                            \
  X(LEARNER_SVM, "SVM", kSVMLearners, 0)                                                           \
  X(LEARNER_K_NN, "k-NN", kKNNLearners, 0)                                                         \
  X(LEARNER_C4_5, "C4.5", kC45Learners, 0)                                                         \
  X(LEARNER_ELM, "ELM", kELMLearners, 0)                                                           \
  X(LEARNER_MLP, "MLP", kMLPLearners, 0)                                                           \
  X(LEARNER_NBC, "NBC", kNBCLearners, 0)                                                           \
  X(LEARNER_DT_ACCURACY, "DT(Accuracy)", kTreeLearners, 0)                                         \
  X(LEARNER_IBT, "IBT", kTreeLearners, 0)                                                          \
  X(LEARNER_RF, "RF", kForestLearners, 0)                                                          \
  X(LEARNER_1_NN, "1-NN", kNearestNeighbourLearners, 0)                                            \
  X(LEARNER_GAUSSIANNBC, "GaussianNBC", kGaussianNBCLearners, 0)                                   \
  X(LEARNER_DT_CART, "DT(CART)", kTreeLearners, 0)                                                 \
  X(LEARNER_DT_C4_5, "DT(C4.5)", kTreeLearners, 0)                                                 \
  X(LEARNER_DT_ID3, "DT(ID3)", kTreeLearners, 0)                                                   \
  X(LEARNER_LR, "LR", kLRLearners, 0)                                                              \
  X(LEARNER_RFOREST, "RForest", kForestLearners, 0)                                                \
  X(LEARNER_EXTRATREE, "ExtraTree", kForestLearners, 0)                                            \
  X(LEARNER_SVM_K, "SVM-k", kSVMLearners, 1)                                                       \
  X(LEARNER_RK_NN, "Rk-NN", kReverseKNNLearners, 0)                                                \
  X(LEARNER_CRAZYTREE, "CrazyTree", kForestLearners, 0)                                            \
  X(LEARNER_CRAZYOBLIQUETREE, "CrazyObliqueTree", kForestLearners, 0)                              \
  X(LEARNER_NOISYFOREST, "NoisyForest", kForestLearners, 0)                                        \
  X(LEARNER_CRAZIESTFOREST, "CraziestForest", kForestLearners, 0)                                  \
  X(LEARNER_FCNNSVM, "FCNNSVM", kFCNNSVMLearners, 0)                                               \
  X(LEARNER_OVO, "OVO", kOneVsOneLearners, 0)                                                      \
  X(LEARNER_ADABOOST_M1, "AdaBoost.M1", kAdaBoostLearners, ADABOOST_FLAG_ADABOOST_M1)              \
  X(LEARNER_MADABOOST, "MadaBoost", kAdaBoostLearners, ADABOOST_FLAG_MADABOOST)                    \
  X(LEARNER_MULTIBOOST, "MultiBoost", kAdaBoostLearners, ADABOOST_FLAG_MULTIBOOST)                 \
  X(LEARNER_BAGGING, "Bagging", kBaggingLearners, 0)                                               \
  X(LEARNER_GENTLEBOOST, "GentleBoost", kAdaBoostLearners, ADABOOST_FLAG_GENTLEBOOST)              \
  X(LEARNER_REWEIGHTBOOST, "ReweightBoost", kReweightBoostLearners, ADABOOST_FLAG_REWEIGHTBOOST)   \
  X(LEARNER_FLOATBOOST, "FloatBoost", kFloatBoostLearners, 0)                                      \
  X(LEARNER_FEATUREBOOST, "FeatureBoost", kFeatureBoostLearners, 0)                                \
  X(LEARNER_ARCING, "Arcing", kAdaBoostLearners, ADABOOST_FLAG_ARCING)                             \
  X(LEARNER_LOGITBOOST, "LogitBoost", kLogitBoostLearners, 0)                                      \
  X(LEARNER_LEARNINGFROMBITES, "LearningFromBites", kLearningFromBitesLearners, 0)                 \
  X(LEARNER_RSM, "RSM", kRSMLearners, 0)                                                           \
  X(LEARNER_FILTERBOOST, "FilterBoost", kFilterBoostLearners, 0)                                   \
  X(LEARNER_ADAC1, "AdaC1", kAdaCLearners, 1)                                                      \
  X(LEARNER_ADAC2, "AdaC2", kAdaCLearners, 2)                                                      \
  X(LEARNER_ADAC3, "AdaC3", kAdaCLearners, 3)                                                      \
  X(LEARNER_CSB0, "CSB0", kCSBLearners, 0)                                                         \
  X(LEARNER_CSB1, "CSB1", kCSBLearners, 1)                                                         \
  X(LEARNER_CSB2, "CSB2", kCSBLearners, 2)                                                         \
  X(LEARNER_ADABOOST, "AdaBoost", kAdaBoostLearners, ADABOOST_NO_FLAG)                             \
  X(LEARNER_OVA, "OVA", kOneVsAllLearners, 0)                                                      \
  X(LEARNER_DISCRETEADABOOST, "DiscreteAdaBoost", kDiscreteAdaBoostLearners, BINARY_RULE_DISCRETE) \
  X(LEARNER_REALADABOOST, "RealAdaBoost", kRealAdaBoostLearners, BINARY_RULE_REAL)                 \
  X(LEARNER_ADABOOST_NC, "AdaBoost.NC", kAdaBoostLearners, ADABOOST_FLAG_ADABOOST_NC)              \
  X(LEARNER_MODESTADABOOST, "ModestAdaBoost", kModestAdaBoostLearners, BINARY_RULE_MODEST)         \
  X(LEARNER_MPBOOST, "MPBoost", kMPBoostLearners, 0)                                               \
  X(LEARNER_ADABOOST_OC, "AdaBoost.OC", kOutputCodeLearners, OUTPUT_CODE_OC)                       \
  X(LEARNER_ADABOOST_ECC, "AdaBoost.ECC", kOutputCodeLearners, OUTPUT_CODE_ECC)                    \
  X(LEARNER_ADABOOST_M2, "AdaBoost.M2", kAdaBoostM2Learners, 0)                                    \
  X(LEARNER_ECOC, "ECOC", kOutputCodeLearners, OUTPUT_CODE_ECOC)                                   \
  X(LEARNER_ECOC_SPARSE, "ECOC(sparse)", kOutputCodeLearners, OUTPUT_CODE_ECOC_SPARSE)             \
  X(LEARNER_ADABOOST_MH, "AdaBoost.MH", kAdaBoostM2Learners, 1)                                    \
  X(LEARNER_EMPHASISBOOST, "EmphasisBoost", kEmphasisBoostLearners, 0)                             \
  X(LEARNER_ADABOOST_M1W, "AdaBoost.M1W", kAdaBoostLearners, ADABOOST_FLAG_ADABOOST_M1W)           \
  X(LEARNER_BOOSTMA, "BoostMa", kAdaBoostLearners, ADABOOST_FLAG_BOOSTMA)                          \
  X(LEARNER_CASCADEVOTING, "CascadeVoting", kCascadeVotingLearners, 0)                             \
  X(LEARNER_ADABOOSTEPIC, "AdaBoostEPIC", kAdaBoostEPICLearners, ADABOOST_NO_FLAG)                 \
  X(LEARNER_AVEBOOST, "Aveboost", kAdaBoostLearners, ADABOOST_FLAG_AVEBOOST)                       \
  X(LEARNER_A_BOOSTING, "A-Boosting", kAdaBoostLearners, ADABOOST_FLAG_A_BOOSTING)                 \
  X(LEARNER_VOTING_BOOST, "Voting-boost", kVoteBoostingLearners, 0)                               \
  X(LEARNER_HBOOST, "HBoost", kHBoostLearners, 0)                                                  \
  X(LEARNER_BBOB, "BBOB", kBaggingLearners, 1)                                                     \
  X(LEARNER_BCEI, "BCEI", kRealAdaBoostLearners, BINARY_RULE_BCEI)                                 \
  X(LEARNER_MARGINBOOST, "MarginBoost", kMarginBoostLearners, BINARY_RULE_MARGINBOOST)             \
  X(LEARNER_WEIGHTBOOST, "WeightBoost", kMarginBoostLearners, BINARY_RULE_WEIGHTBOOST)             \
  X(LEARNER_ADABOOST_SECC, "AdaBoost.SECC", kOutputCodeLearners, OUTPUT_CODE_SECC)                 \
  X(LEARNER_SMOOTHBOOST, "SmoothBoost", kSmoothBoostLearners, 0)                                   \
  X(LEARNER_EPIBOOST, "EPIBoost", kEPIBoostLearners, 0)                                            \
  X(LEARNER_FLEXBOOST, "FlexBoost", kFlexBoostLearners, 0)                                         \
  X(LEARNER_LIUBOOST, "LIUBoost", kLIUBoostLearners, 0)                                            \
  X(LEARNER_DBUBOOST, "DBUBoost", kDBUBoostLearners, 0)                                            \
  X(LEARNER_WAGGING, "Wagging", kWaggingLearners, 0)                                               \
  X(LEARNER_JOUSBOOSTOS, "JOUSBoostOS", kJousBoostLearners, 1)                                     \
  X(LEARNER_JOUSBOOSTUS, "JOUSBoostUS", kJousBoostLearners, 0)                                     \
  X(LEARNER_CLUSTERBASED, "ClusterBased", kClusterBasedLearners, 0)                                \
  X(LEARNER_GRPLOSS, "GrPloss", kGrPlossLearners, 0)                                               \
  X(LEARNER_NNBOOST, "NNBoost", kNNBoostLearners, 0)                                               \
  X(LEARNER_ADABOOST_P, "AdaBoost-P", kAdaBoostPLearners, 0)                                       \
  X(LEARNER_DECORATE, "DECORATE", kDecorateLearners, 0)                                            \
  X(LEARNER_DELAK, "DELAK", kDelakLearners, 0)                                                     \
  X(LEARNER_VADABOOST, "VadaBoost", kAdaBoostLearners, ADABOOST_FLAG_VADABOOST)                    \
  X(LEARNER_M_ADABOOST, "M-AdaBoost", kMAdaBoostLearners, 0)                                       \
  X(LEARNER_A_BAGGING, "A-Bagging", kABaggingLearners, 0)                                          \
  X(LEARNER_SSADABOOST, "SSAdaBoost", kSSAdaBoostLearners, 0)                                      \
  X(LEARNER_LOCALBOOST, "LocalBoost", kLocalBoostLearners, 0)                                      \
  X(LEARNER_ADABOOST_ERP, "AdaBoost.ERP", kAdaBoostERPLearners, 0)                                 \
  X(LEARNER_IBRF, "iBRF", kForestLearners, 0)                                                      \
  X(LEARNER_TLUSBOOST, "TLUSBoost", kTLUSBoostLearners, 0)                                         \
  X(LEARNER_SIBAG, "SIBag", kSIBagLearners, 0)                                                     \
  X(LEARNER_MIBAG, "MIBag", kSIBagLearners, 1)                                                     \
  X(LEARNER_SIBOOST, "SIBoost", kSIBoostLearners, 0)                                               \
  X(LEARNER_MIBOOST, "MIBoost", kSIBoostLearners, 1)                                               \
  X(LEARNER_DPF_EL, "DPF-EL", kDPFELLearners, 0)                                                   \
  X(LEARNER_SBOOST_1, "sBoost-1", ksBoostLearners, 0)                                              \
  X(LEARNER_SBOOST_2, "sBoost-2", ksBoostNeighbourLearners, 1)                                     \
  X(LEARNER_MSMOOTHBOOST, "MSmoothBoost", kMSmoothBoostLearners, 0)                                \
  X(LEARNER_MPSUBOOST, "MPSUBoost", kMPSUBoostLearners, 0)                                         \
  X(LEARNER_CUSBOOST, "CUSBoost", kCUSBoostLearners, 0)                                            \
  X(LEARNER_ASYMBC, "AsymBC", kAsymBCLearners, 0)                                                  \
  X(LEARNER_CSBBOOST, "CSBBoost", kCSBBoostLearners, 0)                                            \
  X(LEARNER_WHMBOOST, "WHMBoost", kHybridEnsembleLearners, 0)                                      \
  X(LEARNER_RBBOOST, "RBBoost", kRBBoostLearners, 0)                                              \
  X(LEARNER_EXTREMEBOOST, "ExtremeBoost", kExtremeBoostLearners, 0)                                \
  X(LEARNER_EXTREMEBOOSTC, "ExtremeBoostC", kExtremeBoostLearners, 1)                              \
  X(LEARNER_CRAZYFOREST, "CrazyForest", kForestLearners, 0)                                        \
  X(LEARNER_CRAZYOBLIQUEFOREST, "CrazyObliqueForest", kForestLearners, 0)                          \
  X(LEARNER_BITCRAZIERFOREST, "BitCrazierForest", kForestLearners, 0)                              \
  X(LEARNER_CRAZIERFOREST, "CrazierForest", kForestLearners, 0)

// `ml_method`: 68 names.
#define ML_METHOD_LIST(X)                                                                       \
  X(ML_ML_KNN, "ML-kNN", kMLkNNMethods, GRID_K)                                                 \
  X(ML_BR, "BR", kBRMethods, GRID_NO_HYPER_PARAMETERS)                                          \
  X(ML_CC, "CC", kClassifierChainMethods, GRID_NO_HYPER_PARAMETERS)                             \
  X(ML_LAML_KNN, "LAML-kNN", kLAMLkNNMethods, GRID_LAML_KNN)                                    \
  X(ML_ML_KSNN, "ML-ksNN", kMLksNNMethods, GRID_NO_HYPER_PARAMETERS)                            \
  X(ML_LAML_KSNN, "LAML-ksNN", kLAMLksNNMethods, GRID_NO_HYPER_PARAMETERS)                      \
  X(ML_RAKEL_O, "RAkEL-O", kRAkELMethods, GRID_RAKEL_O)                                         \
  X(ML_RAKEL_D, "RAkEL-D", kRAkELMethods, GRID_RAKEL_D)                                         \
  X(ML_LP, "LP", kLabelPowersetMethods, GRID_NO_HYPER_PARAMETERS)                               \
  X(ML_CLR, "CLR", kCLRMethods, GRID_NO_HYPER_PARAMETERS)                                       \
  X(ML_HOMER_B, "HOMER-B", kHOMERMethods, GRID_HOMER)                                           \
  X(ML_HOMER_K, "HOMER-K", kHOMERMethods, GRID_HOMER)                                           \
  X(ML_HOMER_R, "HOMER-R", kHOMERMethods, GRID_HOMER)                                           \
  X(ML_ML_DT, "ML-DT", kMLDecisionTreeMethods, GRID_DT_DEPTH)                                   \
  X(ML_ML_BASICBP, "ML-BASICBP", kMLNetworkMethods, GRID_BASICBP_NODES)                         \
  X(ML_BP_MLL, "BP-MLL", kMLNetworkMethods, GRID_BPMLL_NODES)                                   \
  X(ML_ML_RF, "ML-RF", kMLRandomForestMethods, GRID_ML_RF_THRESHOLD)                            \
  X(ML_DBR, "DBR", kDBRMethods, GRID_NO_HYPER_PARAMETERS)                                       \
  X(ML_STA, "STA", kStackingMethods, GRID_NO_HYPER_PARAMETERS)                                  \
  X(ML_NS, "NS", kClassifierChainMethods, GRID_NO_HYPER_PARAMETERS)                             \
  X(ML_ECC, "ECC", kECCMethods, GRID_NO_HYPER_PARAMETERS)                                       \
  X(ML_IBLR_ML, "IBLR-ML", kIBLRMethods, GRID_IBLR)                                             \
  X(ML_IBLR_ML_PLUS, "IBLR-ML+", kIBLRMethods, GRID_IBLR_PLUS)                                  \
  X(ML_PCT, "PCT", kMLDecisionTreeMethods, GRID_DT_DEPTH)                                       \
  X(ML_E_PCT, "E-PCT", kMLRandomForestMethods, GRID_ML_RF_THRESHOLD)                            \
  X(ML_RF_PCT, "RF-PCT", kMLRandomForestMethods, GRID_ML_RF_THRESHOLD)                          \
  X(ML_TSVM, "TSVM", kTwoStageVotingMethods, GRID_NO_HYPER_PARAMETERS)                          \
  X(ML_TSCCM, "TSCCM", kTwoStageVotingMethods, GRID_NO_HYPER_PARAMETERS)                        \
  X(ML_TSPCCM, "TSPCCM", kTwoStageVotingMethods, GRID_NO_HYPER_PARAMETERS)                      \
  X(ML_ML_TREE, "ML-TREE", kMLTreeMethods, GRID_TOO_EXPENSIVE)                                  \
  X(ML_ML_FOREST, "ML-FOREST", kMLForestMethods, GRID_TOO_EXPENSIVE)                            \
  X(ML_MLRS, "MLRS", kMLRSMethods, GRID_MLRS)                                                   \
  X(ML_MLRS_LC, "MLRS-LC", kMLRSLCMethods, GRID_MLRS)                                           \
  X(ML_OPCT, "OPCT", kOptionTreeMethods, GRID_TOO_EXPENSIVE)                                    \
  X(ML_STACKED_ML_KNN, "Stacked ML-kNN", kStackedMLkNNMethods, GRID_STACKED_ML_KNN)             \
  X(ML_DML_KNN, "DML-kNN", kDMLkNNMethods, GRID_K)                                              \
  X(ML_MR_KNN, "Mr.KNN", kMrKNNMethods, GRID_SET_IN_TRAINING)                                   \
  X(ML_MLC_DWKNN_D, "MLC-DWkNN.D", kDWkNNMethods, GRID_K)                                       \
  X(ML_MLC_DWKNN_M, "MLC-DWkNN.M", kDWkNNMethods, GRID_K)                                       \
  X(ML_MLC_DWKNN_Z, "MLC-DWkNN.Z", kDWkNNMethods, GRID_K)                                       \
  X(ML_FRONEC_1_H, "FRONEC-1.H", kFRONECMethods, GRID_K)                                        \
  X(ML_FRONEC_2_H, "FRONEC-2.H", kFRONECMethods, GRID_K)                                        \
  X(ML_FRONEC_3_H, "FRONEC-3.H", kFRONECMethods, GRID_K)                                        \
  X(ML_FRONEC_1_LD, "FRONEC-1.Ld", kFRONECMethods, GRID_K)                                      \
  X(ML_FRONEC_2_LD, "FRONEC-2.Ld", kFRONECMethods, GRID_K)                                      \
  X(ML_FRONEC_3_LD, "FRONEC-3.Ld", kFRONECMethods, GRID_K)                                      \
  X(ML_FV_KNN, "FV-kNN", kFVkNNMethods, GRID_K)                                                 \
  X(ML_NSSC, "NSSC", kClassifierChainMethods, GRID_NO_HYPER_PARAMETERS)                         \
  X(ML_E_DT, "E-DT", kMLRandomForestMethods, GRID_ML_RF_THRESHOLD)                              \
  X(ML_EXTRA_PCT, "Extra-PCT", kMLRandomForestMethods, GRID_ML_RF_THRESHOLD)                    \
  X(ML_PRUNEDSETS, "PRUNEDSETS", kLabelPowersetMethods, GRID_PRUNED_SETS)                       \
  X(ML_EPS, "EPS", kEPSMethods, GRID_EPS)                                                       \
  X(ML_PPT, "PPT", kLabelPowersetMethods, GRID_PPT)                                             \
  X(ML_PPT_N, "PPT-n", kLabelPowersetMethods, GRID_PPT_N)                                       \
  X(ML_PPT_C, "PPT-c", kLabelPowersetMethods, GRID_PPT_C)                                       \
  X(ML_EXTRA_MLDT, "Extra-MLDT", kMLRandomForestMethods, GRID_ML_RF_THRESHOLD)                  \
  X(ML_ZERO, "ZERO", kZeroMethods, GRID_NO_HYPER_PARAMETERS)                                    \
  X(ML_PYRAMID, "PYRAMID", kPyramidMethods, GRID_NO_HYPER_PARAMETERS)                         \
  X(ML_MASSIVE, "MASSIVE", kPyramidMethods, GRID_NO_HYPER_PARAMETERS)                         \
  X(ML_COOPMASSIVE, "COOPMASSIVE", kPyramidMethods, GRID_NO_HYPER_PARAMETERS)                 \
  X(ML_CRAZYMLDT, "CRAZYMLDT", kMLDecisionTreeMethods, GRID_NO_HYPER_PARAMETERS)                \
  X(ML_CRAZYMLRF, "CRAZYMLRF", kMLCrazyForestMethods, GRID_NO_HYPER_PARAMETERS)                 \
  X(ML_CRAZYEDT, "CRAZYEDT", kMLCrazyForestMethods, GRID_NO_HYPER_PARAMETERS)                   \
  X(ML_BAGGING, "Bagging", kMLBaggingMethods, GRID_ENSEMBLE_THRESHOLD)                          \
  X(ML_REALADABOOST_RE, "RealAdaBoost.RE", kAdaBoostREMethods, GRID_ENSEMBLE_THRESHOLD)         \
  X(ML_DISCRETEADABOOST_RE, "DiscreteAdaBoost.RE", kAdaBoostREMethods, GRID_ENSEMBLE_THRESHOLD) \
  X(ML_REALADABOOST_MH, "RealAdaBoost.MH", kAdaBoostMHMethods, GRID_ENSEMBLE_THRESHOLD)         \
  X(ML_DISCRETEADABOOST_MH, "DiscreteAdaBoost.MH", kAdaBoostMHMethods, GRID_ENSEMBLE_THRESHOLD)

// `external`: 369 names.
#define EXTERNAL_LIST(X)                                             \
  X(EXTERNAL_NAIVEBAYES, "NaiveBayes")                               \
  X(EXTERNAL_DECISIONTREE, "DecisionTree")                           \
  X(EXTERNAL_RANDOMFOREST, "RandomForest")                           \
  X(EXTERNAL_XGBOOST, "XGBoost")                                     \
  X(EXTERNAL_PLS_DA, "PLS-DA")                                       \
  X(EXTERNAL_DEEPLEARNING, "DeepLearning")                           \
  X(EXTERNAL_SVC, "SVC")                                             \
  X(EXTERNAL_LDA, "LDA")                                             \
  X(EXTERNAL_QDA, "QDA")                                             \
  X(EXTERNAL_GPCRBF, "GPCRBF")                                       \
  X(EXTERNAL_RIDGEREGRESSION, "RidgeRegression")                     \
  X(EXTERNAL_EXTREMELYRANDOMIZEDTREES, "ExtremelyRandomizedTrees")   \
  X(EXTERNAL_KERNELRIDGEREGRESSION, "KernelRidgeRegression")         \
  X(EXTERNAL_ADABOOST_R, "AdaBoost.R")                               \
  X(EXTERNAL_ADABOOST_D, "AdaBoost.D")                               \
  X(EXTERNAL_TWINSVM, "TwinSVM")                                     \
  X(EXTERNAL_HHCART, "HHCart")                                       \
  X(EXTERNAL_CO2, "CO2")                                             \
  X(EXTERNAL_BUTIF, "BUTIF")                                         \
  X(EXTERNAL_RANDCART, "RandCART")                                   \
  X(EXTERNAL_RIDGECART, "RidgeCART")                                 \
  X(EXTERNAL_NLDT, "NLDT")                                           \
  X(EXTERNAL_LINEARTREE, "LinearTree")                               \
  X(EXTERNAL_OC1, "OC1")                                             \
  X(EXTERNAL_LOGITBOOST_PY, "LogitBoost(py)")                        \
  X(EXTERNAL_CATBOOST, "CatBoost")                                   \
  X(EXTERNAL_RRULES, "RRULES")                                       \
  X(EXTERNAL_RULES, "RULES")                                         \
  X(EXTERNAL_RLSC, "RLSC")                                           \
  X(EXTERNAL_EXTREMELEARNINGMACHINE, "ExtremeLearningMachine")       \
  X(EXTERNAL_ROTATIONFOREST, "RotationForest")                       \
  X(EXTERNAL_ONEVSONE, "OneVsOne")                                   \
  X(EXTERNAL_BROWNBOOST_OVO, "BrownBoost(ovo)")                      \
  X(EXTERNAL_ONEVSALL, "OneVsAll")                                   \
  X(EXTERNAL_BROWNBOOST_OVA, "BrownBoost(ova)")                      \
  X(EXTERNAL_EASYENSEMBLE_OVO, "EasyEnsemble(ovo)")                  \
  X(EXTERNAL_EASYENSEMBLE_OVA, "EasyEnsemble(ova)")                  \
  X(EXTERNAL_RUSBOOST, "RUSBoost")                                   \
  X(EXTERNAL_ADACOST, "AdaCost")                                     \
  X(EXTERNAL_ADAUBOOST, "AdaUBoost")                                 \
  X(EXTERNAL_ASYMBOOST, "AsymBoost")                                 \
  X(EXTERNAL_SMOTEBOOST, "SMOTEBoost")                               \
  X(EXTERNAL_BALANCECASCADE, "BalanceCascade")                       \
  X(EXTERNAL_EASYENSEMBLE, "EasyEnsemble")                           \
  X(EXTERNAL_LIGHTGBM, "LightGBM")                                   \
  X(EXTERNAL_LASSO, "Lasso")                                         \
  X(EXTERNAL_GRADIENTBOOSTINGTREES, "GradientBoostingTrees")         \
  X(EXTERNAL_HISTGRADIENTBOOSTINGTREES, "HistGradientBoostingTrees") \
  X(EXTERNAL_GPC, "GPC")                                             \
  X(EXTERNAL_MEBOOSTOVO, "MEBoostOVO")                               \
  X(EXTERNAL_MEBOOSTOVA, "MEBoostOVA")                               \
  X(EXTERNAL_STACKING, "Stacking")                                   \
  X(EXTERNAL_HYBRIDGB, "HybridGB")                                   \
  X(EXTERNAL_BOOSTTREE, "BoostTree")                                 \
  X(EXTERNAL_BOOSTFOREST, "BoostForest")                             \
  X(EXTERNAL_ROBUSTLOGIT, "RobustLogit")                             \
  X(EXTERNAL_ABCROBUSTLOGIT, "ABCRobustLogit")                       \
  X(EXTERNAL_MART, "Mart")                                           \
  X(EXTERNAL_ABCMART, "ABCMart")                                     \
  X(EXTERNAL_SNAPBOOST, "SnapBoost")                                 \
  X(EXTERNAL_SNAPBOOSTOVO, "SnapBoostOVO")                           \
  X(EXTERNAL_SNAPBOOSTOVA, "SnapBoostOVA")                           \
  X(EXTERNAL_WILDWOOD, "WildWood")                                   \
  X(EXTERNAL_BALANCEDRANDOMFOREST, "BalancedRandomForest")           \
  X(EXTERNAL_ROLEXBOOST, "RolexBoost")                               \
  X(EXTERNAL_FLEXBOOST_PY, "FlexBoost(py)")                          \
  X(EXTERNAL_ROTATIONFOREST2, "RotationForest2")                     \
  X(EXTERNAL_KTBOOST, "KTBoost")                                     \
  X(EXTERNAL_NEWTONBOOST, "NewtonBoost")                             \
  X(EXTERNAL_TSSE_BIM, "TSSE-BIM")                                   \
  X(EXTERNAL_TSSE_BIM_OVO, "TSSE-BIM(ovo)")                          \
  X(EXTERNAL_TSSE_BIM_OVA, "TSSE-BIM(ova)")                          \
  X(EXTERNAL_EASE, "EASE")                                           \
  X(EXTERNAL_EASE_OVO, "EASE(ovo)")                                  \
  X(EXTERNAL_EASE_OVA, "EASE(ova)")                                  \
  X(EXTERNAL_SPE, "SPE")                                             \
  X(EXTERNAL_SPE_OVO, "SPE(ovo)")                                    \
  X(EXTERNAL_SPE_OVA, "SPE(ova)")                                    \
  X(EXTERNAL_HUE, "HUE")                                             \
  X(EXTERNAL_HUE_OVO, "HUE(ovo)")                                    \
  X(EXTERNAL_HUE_OVA, "HUE(ova)")                                    \
  X(EXTERNAL_ECUBOOST, "EcuBoost")                                   \
  X(EXTERNAL_ECUBOOST_OVO, "EcuBoost(ovo)")                          \
  X(EXTERNAL_ECUBOOST_OVA, "EcuBoost(ova)")                          \
  X(EXTERNAL_NGBOOST, "NGBoost")                                     \
  X(EXTERNAL_GPBOOST, "GPBoost")                                     \
  X(EXTERNAL_GPBOOST_OVO, "GPBoost(ovo)")                            \
  X(EXTERNAL_GPBOOST_OVA, "GPBoost(ova)")                            \
  X(EXTERNAL_LAGABOOST, "LaGaBoost")                                 \
  X(EXTERNAL_LAGABOOST_OVO, "LaGaBoost(ovo)")                        \
  X(EXTERNAL_LAGABOOST_OVA, "LaGaBoost(ova)")                        \
  X(EXTERNAL_GBDT_PL, "GBDT-PL")                                     \
  X(EXTERNAL_MILBOOST_OVO, "MILBoost(ovo)")                          \
  X(EXTERNAL_MILBOOST_OVA, "MILBoost(ova)")                          \
  X(EXTERNAL_LPBOOST_OVA, "LPBoost(ova)")                            \
  X(EXTERNAL_LPBOOST_OVO, "LPBoost(ovo)")                            \
  X(EXTERNAL_GRAPHSEPBOOST_OVA, "GraphSepBoost(ova)")                \
  X(EXTERNAL_GRAPHSEPBOOST_OVO, "GraphSepBoost(ovo)")                \
  X(EXTERNAL_MLPBOOST_OVA, "MLPBoost(ova)")                          \
  X(EXTERNAL_MLPBOOST_OVO, "MLPBoost(ovo)")                          \
  X(EXTERNAL_CERLPBOOST_OVA, "CERLPBoost(ova)")                      \
  X(EXTERNAL_CERLPBOOST_OVO, "CERLPBoost(ovo)")                      \
  X(EXTERNAL_ERLPBOOST_OVA, "ERLPBoost(ova)")                        \
  X(EXTERNAL_ERLPBOOST_OVO, "ERLPBoost(ovo)")                        \
  X(EXTERNAL_SOFTBOOST_OVA, "SoftBoost(ova)")                        \
  X(EXTERNAL_SOFTBOOST_OVO, "SoftBoost(ovo)")                        \
  X(EXTERNAL_TOTALBOOST_OVA, "TotalBoost(ova)")                      \
  X(EXTERNAL_TOTALBOOST_OVO, "TotalBoost(ovo)")                      \
  X(EXTERNAL_ADABOOSTV_OVA, "AdaBoostV(ova)")                        \
  X(EXTERNAL_ADABOOSTV_OVO, "AdaBoostV(ovo)")                        \
  X(EXTERNAL_SMOOTHBOOST_OVA, "SmoothBoost(ova)")                    \
  X(EXTERNAL_SMOOTHBOOST_OVO, "SmoothBoost(ovo)")                    \
  X(EXTERNAL_MADABOOST_OVA, "MadaBoost(ova)")                        \
  X(EXTERNAL_MADABOOST_OVO, "MadaBoost(ovo)")                        \
  X(EXTERNAL_GBM_OVA, "GBM(ova)")                                    \
  X(EXTERNAL_GBM_OVO, "GBM(ovo)")                                    \
  X(EXTERNAL_DGBF, "DGBF")                                           \
  X(EXTERNAL_DGBF_OVO, "DGBF(ovo)")                                  \
  X(EXTERNAL_DGBF_OVA, "DGBF(ova)")                                  \
  X(EXTERNAL_CSBBOOSTXG_OVO, "CSBBoostXG(ovo)")                      \
  X(EXTERNAL_CSBBOOSTXG_OVA, "CSBBoostXG(ova)")                      \
  X(EXTERNAL_SGDC, "SGDC")                                           \
  X(EXTERNAL_LINEARFOREST, "LinearForest")                           \
  X(EXTERNAL_LINEARBOOSTING, "LinearBoosting")                       \
  X(EXTERNAL_RIPPER, "RIPPER")                                       \
  X(EXTERNAL_RIPPER_OVO, "RIPPER(ovo)")                              \
  X(EXTERNAL_RIPPER_OVA, "RIPPER(ova)")                              \
  X(EXTERNAL_IREP, "IREP")                                           \
  X(EXTERNAL_IREP_OVO, "IREP(ovo)")                                  \
  X(EXTERNAL_IREP_OVA, "IREP(ova)")                                  \
  X(EXTERNAL_NEARESTNEIGHBOR, "NearestNeighbor")                     \
  X(EXTERNAL_KNEARESTNEIGHBORS, "kNearestNeighbors")                 \
  X(EXTERNAL_SKLOGISTICREGRESSION, "SkLogisticRegression")           \
  X(EXTERNAL_LSTM, "LSTM")                                           \
  X(EXTERNAL_NEARESTCENTROID, "NearestCentroid")                     \
  X(EXTERNAL_NCA, "NCA")                                             \
  X(EXTERNAL_RNC, "RNC")                                             \
  X(EXTERNAL_KNNKDTREE, "kNNKDTREE")                                 \
  X(EXTERNAL_KNNBALLTREE, "kNNBALLTREE")                             \
  X(EXTERNAL_GOSDT, "GOSDT")                                         \
  X(EXTERNAL_STREE, "STREE")                                         \
  X(EXTERNAL_LS_SVM, "LS-SVM")                                       \
  X(EXTERNAL_RVC, "RVC")                                             \
  X(EXTERNAL_LSSVC, "LSSVC")                                         \
  X(EXTERNAL_GENSVM, "GENSVM")                                       \
  X(EXTERNAL_SVMTF, "SVMTF")                                         \
  X(EXTERNAL_SVMTORCH, "SVMTORCH")                                   \
  X(EXTERNAL_PRISM, "PRISM")                                         \
  X(EXTERNAL_RISE, "RISE")                                           \
  X(EXTERNAL_ROPAC_M, "ROPAC-M")                                     \
  X(EXTERNAL_ROPAC_L, "ROPAC-L")                                     \
  X(EXTERNAL_RUMC, "RUMC")                                           \
  X(EXTERNAL_RUG, "RUG")                                             \
  X(EXTERNAL_MKLSSVM, "MKLSSVM")                                     \
  X(EXTERNAL_MKLSSVM_OVO, "MKLSSVM(ovo)")                            \
  X(EXTERNAL_MKLSSVM_OVA, "MKLSSVM(ova)")                            \
  X(EXTERNAL_RELEVANCEVECTORCLASSIFIER, "RelevanceVectorClassifier") \
  X(EXTERNAL_VBCARD, "VBCARD")                                       \
  X(EXTERNAL_EBLR, "EBLR")                                           \
  X(EXTERNAL_VBLR, "VBLR")                                           \
  X(EXTERNAL_CARD, "CARD")                                           \
  X(EXTERNAL_RERF, "RerF")                                           \
  X(EXTERNAL_PPFOREST, "PPforest")                                   \
  X(EXTERNAL_ODRF, "ODRF")                                           \
  X(EXTERNAL_ODT, "ODT")                                             \
  X(EXTERNAL_ODBT, "ODBT")                                           \
  X(EXTERNAL_SBFC, "SBFC")                                           \
  X(EXTERNAL_WSRF, "WSRF")                                           \
  X(EXTERNAL_C5_0, "C5.0")                                           \
  X(EXTERNAL_C5_0RULES, "C5.0rules")                                 \
  X(EXTERNAL_C5_0ADABOOST, "C5.0ADABOOST")                           \
  X(EXTERNAL_KKNN, "KKNN")                                           \
  X(EXTERNAL_ORSF, "ORSF")                                           \
  X(EXTERNAL_HLSVC_OVO, "HLSVC(ovo)")                                \
  X(EXTERNAL_HLSVC_OVA, "HLSVC(ova)")                                \
  X(EXTERNAL_PLSVC_OVO, "PLSVC(ovo)")                                \
  X(EXTERNAL_PLSVC_OVA, "PLSVC(ova)")                                \
  X(EXTERNAL_LSLSVC_OVO, "LSLSVC(ovo)")                              \
  X(EXTERNAL_LSLSVC_OVA, "LSLSVC(ova)")                              \
  X(EXTERNAL_RQLSVC_OVO, "RQLSVC(ovo)")                              \
  X(EXTERNAL_RQLSVC_OVA, "RQLSVC(ova)")                              \
  X(EXTERNAL_BQLSVC_OVO, "BQLSVC(ovo)")                              \
  X(EXTERNAL_BQLSVC_OVA, "BQLSVC(ova)")                              \
  X(EXTERNAL_ALSLSVC_OVO, "ALSLSVC(ovo)")                            \
  X(EXTERNAL_ALSLSVC_OVA, "ALSLSVC(ova)")                            \
  X(EXTERNAL_SHLSVC_OVO, "SHLSVC(ovo)")                              \
  X(EXTERNAL_SHLSVC_OVA, "SHLSVC(ova)")                              \
  X(EXTERNAL_HTSVM_OVO, "HTSVM(ovo)")                                \
  X(EXTERNAL_HTSVM_OVA, "HTSVM(ova)")                                \
  X(EXTERNAL_LSTSVM_OVO, "LSTSVM(ovo)")                              \
  X(EXTERNAL_LSTSVM_OVA, "LSTSVM(ova)")                              \
  X(EXTERNAL_HMBSVM, "HMBSVM")                                       \
  X(EXTERNAL_PMBSVM, "PMBSVM")                                       \
  X(EXTERNAL_RMBSVM, "RMBSVM")                                       \
  X(EXTERNAL_LSMBSVM, "LSMBSVM")                                     \
  X(EXTERNAL_NSLACKSSVM, "NSlackSSVM")                               \
  X(EXTERNAL_ONESLACKSSVM, "OneSlackSSVM")                           \
  X(EXTERNAL_FRANKWOLFESSVM, "FrankWolfeSSVM")                       \
  X(EXTERNAL_SSVM_OVO, "SSVM(ovo)")                                  \
  X(EXTERNAL_SSVM_OVA, "SSVM(ova)")                                  \
  X(EXTERNAL_AMDA, "AMDA")                                           \
  X(EXTERNAL_J48, "J48")                                             \
  X(EXTERNAL_C5_0R, "C5.0R")                                         \
  X(EXTERNAL_HDA, "HDA")                                             \
  X(EXTERNAL_SVMW2, "SVMW2")                                         \
  X(EXTERNAL_RFLDA, "RFLDA")                                         \
  X(EXTERNAL_FDA, "FDA")                                             \
  X(EXTERNAL_GPLS_OVO, "GPLS(ovo)")                                  \
  X(EXTERNAL_GPLS_OVA, "GPLS(ova)")                                  \
  X(EXTERNAL_LSSVMRBF, "LSSVMRBF")                                   \
  X(EXTERNAL_LDWD_OVO, "LDWD(ovo)")                                  \
  X(EXTERNAL_LDWD_OVA, "LDWD(ova)")                                  \
  X(EXTERNAL_LSVMCW, "LSVMCW")                                       \
  X(EXTERNAL_LOCLDA, "LOCLDA")                                       \
  X(EXTERNAL_LMT, "LMT")                                             \
  X(EXTERNAL_MLDA, "MLDA")                                           \
  X(EXTERNAL_MDA, "MDA")                                             \
  X(EXTERNAL_NBCR, "NBCR")                                           \
  X(EXTERNAL_PAM, "PAM")                                             \
  X(EXTERNAL_OWNN, "OWNN")                                           \
  X(EXTERNAL_PRIM_OVO, "PRIM(ovo)")                                  \
  X(EXTERNAL_PRIM_OVA, "PRIM(ova)")                                  \
  X(EXTERNAL_PDA, "PDA")                                             \
  X(EXTERNAL_PLR_OVO, "PLR(ovo)")                                    \
  X(EXTERNAL_PLR_OVA, "PLR(ova)")                                    \
  X(EXTERNAL_PMR, "PMR")                                             \
  X(EXTERNAL_POR, "POR")                                             \
  X(EXTERNAL_RFERNS, "RFERNS")                                       \
  X(EXTERNAL_RDA, "RDA")                                             \
  X(EXTERNAL_RLR, "RLR")                                             \
  X(EXTERNAL_RLDA, "RLDA")                                           \
  X(EXTERNAL_RMDA, "RMDA")                                           \
  X(EXTERNAL_RQDA, "RQDA")                                           \
  X(EXTERNAL_RSIMCA, "RSIMCA")                                       \
  X(EXTERNAL_ROCC, "ROCC")                                           \
  X(EXTERNAL_ROTATIONFORESTR_OVO, "RotationForestR(ovo)")            \
  X(EXTERNAL_ROTATIONFORESTR_OVA, "RotationForestR(ova)")            \
  X(EXTERNAL_ROTATIONFORESTCP_OVO, "RotationForestCP(ovo)")          \
  X(EXTERNAL_ROTATIONFORESTCP_OVA, "RotationForestCP(ova)")          \
  X(EXTERNAL_JRIP, "JRIP")                                           \
  X(EXTERNAL_PART, "PART")                                           \
  X(EXTERNAL_SDA, "SDA")                                             \
  X(EXTERNAL_SIMCA, "SIMCA")                                         \
  X(EXTERNAL_ONER, "ONER")                                           \
  X(EXTERNAL_SDWD_OVO, "SDWD(ovo)")                                  \
  X(EXTERNAL_SDWD_OVA, "SDWD(ova)")                                  \
  X(EXTERNAL_SLDA, "SLDA")                                           \
  X(EXTERNAL_SMDA, "SMDA")                                           \
  X(EXTERNAL_STABLDA, "STABLDA")                                     \
  X(EXTERNAL_SNN, "SNN")                                             \
  X(EXTERNAL_SVMWRBF, "SVMWRBF")                                     \
  X(EXTERNAL_VBMPR, "VBMPR")                                         \
  X(EXTERNAL_WSRFOREST, "WSRFOREST")                                 \
  X(EXTERNAL_BGLM_OVO, "BGLM(ovo)")                                  \
  X(EXTERNAL_BGLM_OVA, "BGLM(ova)")                                  \
  X(EXTERNAL_GLMB_OVO, "GLMB(ovo)")                                  \
  X(EXTERNAL_GLMB_OVA, "GLMB(ova)")                                  \
  X(EXTERNAL_BSTLM, "BSTLM")                                         \
  X(EXTERNAL_CIRF, "CIRF")                                           \
  X(EXTERNAL_CIT, "CIT")                                             \
  X(EXTERNAL_GPP, "GPP")                                             \
  X(EXTERNAL_GPRBF, "GPRBF")                                         \
  X(EXTERNAL_GAMLOESS_OVO, "GAMLOESS(ovo)")                          \
  X(EXTERNAL_GAMLOESS_OVA, "GAMLOESS(ova)")                          \
  X(EXTERNAL_GAMSPLINE_OVO, "GAMSPLINE(ovo)")                        \
  X(EXTERNAL_GAMSPLINE_OVA, "GAMSPLINE(ova)")                        \
  X(EXTERNAL_GLM_OVO, "GLM(ovo)")                                    \
  X(EXTERNAL_GLM_OVA, "GLM(ova)")                                    \
  X(EXTERNAL_GLMNET, "GLMNET")                                       \
  X(EXTERNAL_L2SVML, "L2SVML")                                       \
  X(EXTERNAL_MANN, "MANN")                                           \
  X(EXTERNAL_MONMLP, "MONMLP")                                       \
  X(EXTERNAL_MLPR, "MLPR")                                           \
  X(EXTERNAL_MLPWD, "MLPWD")                                         \
  X(EXTERNAL_MLPWDML, "MLPWDML")                                     \
  X(EXTERNAL_MLPML, "MLPML")                                         \
  X(EXTERNAL_MSAMCPN_OVO, "MSAMCPN(ovo)")                            \
  X(EXTERNAL_MSAMCPN_OVA, "MSAMCPN(ova)")                            \
  X(EXTERNAL_MARS, "MARS")                                           \
  X(EXTERNAL_NNR, "NNR")                                             \
  X(EXTERNAL_PCANN, "PCANN")                                         \
  X(EXTERNAL_PARRF, "PARRF")                                         \
  X(EXTERNAL_PARTDSA, "PARTDSA")                                     \
  X(EXTERNAL_PLS, "PLS")                                             \
  X(EXTERNAL_PLSGLM_OVO, "PLSGLM(ovo)")                              \
  X(EXTERNAL_PLSGLM_OVA, "PLSGLM(ova)")                              \
  X(EXTERNAL_RBFDDA, "RBFDDA")                                       \
  X(EXTERNAL_RANGER, "RANGER")                                       \
  X(EXTERNAL_EXTRATREER, "EXTRATREER")                               \
  X(EXTERNAL_RFRULES, "RFRULES")                                     \
  X(EXTERNAL_RRF, "RRF")                                             \
  X(EXTERNAL_RRFGLOBAL, "RRFGLOBAL")                                 \
  X(EXTERNAL_SOMS, "SOMS")                                           \
  X(EXTERNAL_SPLS, "SPLS")                                           \
  X(EXTERNAL_J48W, "J48W")                                           \
  X(EXTERNAL_BAYESNETWORK, "BAYESNETWORK")                           \
  X(EXTERNAL_DECISIONTABLE, "DECISIONTABLE")                         \
  X(EXTERNAL_KSTAR, "KSTAR")                                         \
  X(EXTERNAL_LWL, "LWL")                                             \
  X(EXTERNAL_REPTREE, "REPTREE")                                     \
  X(EXTERNAL_HOEFFDINGTREE, "HOEFFDINGTREE")                         \
  X(EXTERNAL_RIPPERW, "RIPPERW")                                     \
  X(EXTERNAL_MLPW, "MLPW")                                           \
  X(EXTERNAL_PARTW, "PARTW")                                         \
  X(EXTERNAL_RMLAPSVM, "RMLapSVM")                                   \
  X(EXTERNAL_RAMLAPSVM, "RAMLapSVM")                                 \
  X(EXTERNAL_SRMLAPSVM, "SRMLapSVM")                                 \
  X(EXTERNAL_SRAMLAPSVM, "SRAMLapSVM")                               \
  X(EXTERNAL_RAMSVM, "RAMSVM")                                       \
  X(EXTERNAL_SRAMSVM, "SRAMSVM")                                     \
  X(EXTERNAL_SKELM, "SKELM")                                         \
  X(EXTERNAL_PAC, "PAC")                                             \
  X(EXTERNAL_CUBIST, "CUBIST")                                       \
  X(EXTERNAL_CUBISTBOOST, "CUBISTBOOST")                             \
  X(EXTERNAL_GBUTSVM_OVO, "GBUTSVM(ovo)")                            \
  X(EXTERNAL_GBUTSVM_OVA, "GBUTSVM(ova)")                            \
  X(EXTERNAL_EFGBTSVM_OVO, "EFGBTSVM(ovo)")                          \
  X(EXTERNAL_EFGBTSVM_OVA, "EFGBTSVM(ova)")                          \
  X(EXTERNAL_C5_0C, "C5.0C")                                         \
  X(EXTERNAL_C5_0RULESC, "C5.0RULESC")                               \
  X(EXTERNAL_CUBISTC, "CUBISTC")                                     \
  X(EXTERNAL_RFERNSP, "RFERNSP")                                     \
  X(EXTERNAL_GUIDER, "GUIDER")                                       \
  X(EXTERNAL_PPC, "PPC")                                             \
  X(EXTERNAL_CHAID, "CHAID")                                         \
  X(EXTERNAL_SR, "SR")                                               \
  X(EXTERNAL_GRF, "GRF")                                             \
  X(EXTERNAL_CALIFOREST, "CALIFOREST")                               \
  X(EXTERNAL_CALIFOREST_OVO, "CALIFOREST(ovo)")                      \
  X(EXTERNAL_CALIFOREST_OVA, "CALIFOREST(ova)")                      \
  X(EXTERNAL_RF_TSMC, "RF-TSMC")                                     \
  X(EXTERNAL_PRF, "PRF")                                             \
  X(EXTERNAL_CHAIDW, "CHAIDW")                                       \
  X(EXTERNAL_CHAID_STAR, "CHAID*")                                   \
  X(EXTERNAL_GPCM, "GPCM")                                           \
  X(EXTERNAL_GPCR, "GPCR")                                           \
  X(EXTERNAL_GPCE, "GPCE")                                           \
  X(EXTERNAL_GPCD, "GPCD")                                           \
  X(EXTERNAL_CRAZYFORESTSK, "CrazyForestSK")                         \
  X(EXTERNAL_CRAZIERFORESTSK, "CrazierForestSK")                     \
  X(EXTERNAL_CRAZIESTFORESTSK, "CraziestForestSK")                   \
  X(EXTERNAL_BITCRAZIERFORESTSK, "BitCrazierForestSK")               \
  X(EXTERNAL_CRAZYFORESTSKOVO, "CrazyForestSKOVO")                   \
  X(EXTERNAL_CRAZIERFORESTSKOVO, "CrazierForestSKOVO")               \
  X(EXTERNAL_CRAZIESTFORESTSKOVO, "CraziestForestSKOVO")             \
  X(EXTERNAL_CRAZYFORESTSKOVA, "CrazyForestSKOVA")                   \
  X(EXTERNAL_CRAZIERFORESTSKOVA, "CrazierForestSKOVA")               \
  X(EXTERNAL_CRAZIESTFORESTSKOVA, "CraziestForestSKOVA")             \
  X(EXTERNAL_INSANEFORESTSK, "InsaneForestSK")                       \
  X(EXTERNAL_INSANESTFORESTSK, "InsanestForestSK")                   \
  X(EXTERNAL_INSANEFORESTSKOVO, "InsaneForestSKOVO")                 \
  X(EXTERNAL_INSANEFORESTSKOVA, "InsaneForestSKOVA")                 \
  X(EXTERNAL_INSANESTFORESTSKOVO, "InsanestForestSKOVO")             \
  X(EXTERNAL_INSANESTFORESTSKOVA, "InsanestForestSKOVA")             \
  X(EXTERNAL_CRAZIERFOREST2SK, "CrazierForest2SK")                   \
  X(EXTERNAL_CRAZIESTFOREST2SK, "CraziestForest2SK")                 \
  X(EXTERNAL_CRAZIERFOREST2SKOVO, "CrazierForest2SKOVO")             \
  X(EXTERNAL_CRAZIESTFOREST2SKOVO, "CraziestForest2SKOVO")           \
  X(EXTERNAL_CRAZIERFOREST2SKOVA, "CrazierForest2SKOVA")             \
  X(EXTERNAL_CRAZIESTFOREST2SKOVA, "CraziestForest2SKOVA")           \
  X(EXTERNAL_BITCRAZIERFORESTSKOVO, "BitCrazierForestSKOVO")         \
  X(EXTERNAL_BITCRAZIERFORESTSKOVA, "BitCrazierForestSKOVA")         \
  X(EXTERNAL_CRAZYFORESTR, "CrazyForestR")                           \
  X(EXTERNAL_BITCRAZIERFORESTR, "BitCrazierForestR")                 \
  X(EXTERNAL_CRAZIERFORESTR, "CrazierForestR")                       \
  X(EXTERNAL_CRAZIESTFORESTR, "CraziestForestR")                     \
  X(EXTERNAL_MONDRIANFOREST, "MondrianForest")                       \
  X(EXTERNAL_CRF, "CRF")                                             \
  X(EXTERNAL_PURF, "PURF")

// `ml_ext_method`: 59 names.
#define ML_EXT_METHOD_LIST(X)                  \
  X(ML_EXT_LABELPOWERSET, "LabelPowerset")     \
  X(ML_EXT_CLASSIFIERCHAIN, "ClassifierChain") \
  X(ML_EXT_RAKELD, "RAkELd")                   \
  X(ML_EXT_RAKELO, "RAkELo")                   \
  X(ML_EXT_MLARAM, "MLARAM")                   \
  X(ML_EXT_BINARYRELEVANCE, "BinaryRelevance") \
  X(ML_EXT_ML_KNN_PY, "ML-kNN-py")             \
  X(ML_EXT_BRKNNA, "BRkNNa")                   \
  X(ML_EXT_BRKNNB, "BRkNNb")                   \
  X(ML_EXT_MLTSVM, "MLTSVM")                   \
  X(ML_EXT_MLMLP, "MLMLP")                     \
  X(ML_EXT_DL, "DL")                           \
  X(ML_EXT_BOOMER, "BOOMER")                   \
  X(ML_EXT_BCC, "BCC")                         \
  X(ML_EXT_CDN, "CDN")                         \
  X(ML_EXT_HASEL, "HASEL")                     \
  X(ML_EXT_PST, "PSt")                         \
  X(ML_EXT_CT, "CT")                           \
  X(ML_EXT_MCC, "MCC")                         \
  X(ML_EXT_NSR, "NSR")                         \
  X(ML_EXT_SCC, "SCC")                         \
  X(ML_EXT_PS, "PS")                           \
  X(ML_EXT_LC, "LC")                           \
  X(ML_EXT_CDT, "CDT")                         \
  X(ML_EXT_DBPNN, "DBPNN")                     \
  X(ML_EXT_FW, "FW")                           \
  X(ML_EXT_MANIAC, "Maniac")                   \
  X(ML_EXT_PCC, "PCC")                         \
  X(ML_EXT_PMCC, "PMCC")                       \
  X(ML_EXT_M3SVM, "M3SVM")                     \
  X(ML_EXT_ENN, "ENN")                         \
  X(ML_EXT_MLRBF, "MLRBF")                     \
  X(ML_EXT_COCOA, "COCOA")                     \
  X(ML_EXT_VW_MLKNN, "VW_MLkNN")               \
  X(ML_EXT_CCRU, "CCRU")                       \
  X(ML_EXT_EML, "EML")                         \
  X(ML_EXT_HPSLPRED, "HPSLPRED")               \
  X(ML_EXT_IRUS, "IRUS")                       \
  X(ML_EXT_STACKED_MLKNN, "Stacked-MLkNN")     \
  X(ML_EXT_ECCRU, "ECCRU")                     \
  X(ML_EXT_ECCRU2, "ECCRU2")                   \
  X(ML_EXT_CPNL, "CPNL")                       \
  X(ML_EXT_SOSHF, "SOSHF")                     \
  X(ML_EXT_FCSMI, "FCSMI")                     \
  X(ML_EXT_MLHC1, "MLHC1")                     \
  X(ML_EXT_MLHC2, "MLHC2")                     \
  X(ML_EXT_JFSC, "JFSC")                       \
  X(ML_EXT_LW_EML, "LW_EML")                   \
  X(ML_EXT_ECC_LW_EML, "ECC_LW_EML")           \
  X(ML_EXT_IMLSF, "IMLSF")                     \
  X(ML_EXT_EMLS, "EMLS")                       \
  X(ML_EXT_CRF, "CRF")                         \
  X(ML_EXT_CBMLR, "CBMLR")                     \
  X(ML_EXT_CBMGB, "CBMGB")                     \
  X(ML_EXT_CBMEN, "CBMEN")                     \
  X(ML_EXT_BRRERANK, "BRRERANK")               \
  X(ML_EXT_LTN, "LTN")                         \
  X(ML_EXT_SEMANTICLOSS, "SemanticLoss")       \
  X(ML_EXT_MLGNN, "MLGNN")

// `ml_ext_base_method`: 9 names.
#define ML_EXT_BASE_METHOD_LIST(X)                               \
  X(ML_EXT_BASE_METHOD_LOGISTICREGRESSION, "LogisticRegression") \
  X(ML_EXT_BASE_METHOD_KNEARESTNEIGHBOR, "kNearestNeighbor")     \
  X(ML_EXT_BASE_METHOD_RANDOMFOREST, "RandomForest")             \
  X(ML_EXT_BASE_METHOD_DECISIONTREE, "DecisionTree")             \
  X(ML_EXT_BASE_METHOD_GAUSSIANNB, "GaussianNB")                 \
  X(ML_EXT_BASE_METHOD_SVMLINEAR, "SVMLinear")                   \
  X(ML_EXT_BASE_METHOD_SVMGAUSSIAN, "SVMGaussian")               \
  X(ML_EXT_BASE_METHOD_ADABOOST, "AdaBoost")                     \
  X(ML_EXT_BASE_METHOD_MLPERCEPTRON, "MLPerceptron")

// `ensembles`: 31 names.
#define ENSEMBLES_LIST(X)                               \
  X(ENSEMBLES_NOBOOST, "NoBoost")                       \
  X(ENSEMBLES_ADABOOST, "AdaBoost")                     \
  X(ENSEMBLES_REALADABOOST, "RealAdaBoost")             \
  X(ENSEMBLES_DISCRETEADABOOST, "DiscreteAdaBoost")     \
  X(ENSEMBLES_OBSWAGGING, "obsWagging")                 \
  X(ENSEMBLES_BAGGING, "Bagging")                       \
  X(ENSEMBLES_RANDOMSUBSAMPLING, "RandomSubsampling")   \
  X(ENSEMBLES_GENTLEBOOST, "GentleBoost")               \
  X(ENSEMBLES_MADABOOST, "MadaBoost")                   \
  X(ENSEMBLES_REWEIGHTBOOST, "ReweightBoost")           \
  X(ENSEMBLES_MULTIBOOST, "MultiBoost")                 \
  X(ENSEMBLES_FLOATBOOST, "FloatBoost")                 \
  X(ENSEMBLES_BALANCECASCADE, "BalanceCascade")         \
  X(ENSEMBLES_EASYENSEMBLE, "EasyEnsemble")             \
  X(ENSEMBLES_ASYMMETRICADABOOST, "AsymmetricAdaBoost") \
  X(ENSEMBLES_ADACOST, "AdaCost")                       \
  X(ENSEMBLES_ADAC1, "AdaC1")                           \
  X(ENSEMBLES_ADAC2, "AdaC2")                           \
  X(ENSEMBLES_ADAC3, "AdaC3")                           \
  X(ENSEMBLES_OBSCSB0, "obsCSB0")                       \
  X(ENSEMBLES_OBSCSB1, "obsCSB1")                       \
  X(ENSEMBLES_OBSCSB2, "obsCSB2")                       \
  X(ENSEMBLES_ARCING, "Arcing")                         \
  X(ENSEMBLES_BOOSTINGPROJ, "BoostingProj")             \
  X(ENSEMBLES_RANDOMPROJ, "RandomProj")                 \
  X(ENSEMBLES_ADABOOSTMH, "AdaBoostMH")                 \
  X(ENSEMBLES_FEATUREBOOST, "FeatureBoost")             \
  X(ENSEMBLES_FREUNDNN, "FreundNN")                     \
  X(ENSEMBLES_ROTATIONFOREST, "RotationForest")         \
  X(ENSEMBLES_LEARNINGFROMBITES, "LearningFromBites")   \
  X(ENSEMBLES_FILTERBOOST, "FilterBoost")

// `ml_ensemble_methods`: 3 names.
#define ML_ENSEMBLE_METHODS_LIST(X)           \
  X(ML_ENSEMBLE_METHODS_NONE, "None")         \
  X(ML_ENSEMBLE_METHODS_EBAGGING, "eBagging") \
  X(ML_ENSEMBLE_METHODS_ADABOOSTMH, "AdaBoostMH")

// `semi_supervised_ml_method`: 2 names.
#define SEMI_SUPERVISED_ML_METHOD_LIST(X)   \
  X(SEMI_SUPERVISED_ML_METHOD_NOSS, "NoSS") \
  X(SEMI_SUPERVISED_ML_METHOD_EVOLUTIONARYSELFTRAINING, "EvolutionarySelfTraining")

// `isalgorithm`: 28 names.
#define ISALGORITHM_LIST(X)                               \
  X(ISALGORITHM_NOIS, "NoIS")                             \
  X(ISALGORITHM_DROP2, "DROP2")                           \
  X(ISALGORITHM_DROP3, "DROP3")                           \
  X(ISALGORITHM_ICF, "ICF")                               \
  X(ISALGORITHM_CHC, "CHC")                               \
  X(ISALGORITHM_MSS, "MSS")                               \
  X(ISALGORITHM_RNN, "RNN")                               \
  X(ISALGORITHM_IB3, "IB3")                               \
  X(ISALGORITHM_RANDOM, "RANDOM")                         \
  X(ISALGORITHM_PSRCG, "PSRCG")                           \
  X(ISALGORITHM_RC45, "RC45")                             \
  X(ISALGORITHM_CFILTER, "CFilter")                       \
  X(ISALGORITHM_PSA, "PSA")                               \
  X(ISALGORITHM_CNN, "CNN")                               \
  X(ISALGORITHM_CNNTL, "CNNTL")                           \
  X(ISALGORITHM_OSS, "OSS")                               \
  X(ISALGORITHM_SMOTE, "SMOTE")                           \
  X(ISALGORITHM_ENTROPY, "Entropy")                       \
  X(ISALGORITHM_UNDERSAMPLING, "Undersampling")           \
  X(ISALGORITHM_GCNN, "GCNN")                             \
  X(ISALGORITHM_BOOSTBASED, "BoostBased")                 \
  X(ISALGORITHM_RMHC, "RMHC")                             \
  X(ISALGORITHM_HMNEI, "HMNEI")                           \
  X(ISALGORITHM_RNGE, "RNGE")                             \
  X(ISALGORITHM_LVQPRU, "LVQPRU")                         \
  X(ISALGORITHM_SIMULATEDANNEALING, "SimulatedAnnealing") \
  X(ISALGORITHM_KNNCHC, "kNNCHC")                         \
  X(ISALGORITHM_MCS, "MCS")

// `fsalgorithm`: 29 names.
#define FSALGORITHM_LIST(X)               \
  X(FSALGORITHM_NOFS, "NoFS")             \
  X(FSALGORITHM_GA, "GA")                 \
  X(FSALGORITHM_LVF, "LVF")               \
  X(FSALGORITHM_FOCUS, "FOCUS")           \
  X(FSALGORITHM_RELIEFF, "RELIEFF")       \
  X(FSALGORITHM_RFE, "RFE")               \
  X(FSALGORITHM_CLASSIFIER, "CLASSIFIER") \
  X(FSALGORITHM_RANDOM, "RANDOM")         \
  X(FSALGORITHM_ABB, "ABB")               \
  X(FSALGORITHM_BB, "BB")                 \
  X(FSALGORITHM_FCBF, "FCBF")             \
  X(FSALGORITHM_FOCUS_SF, "FOCUS-SF")     \
  X(FSALGORITHM_FAST, "FAST")             \
  X(FSALGORITHM_CFS_SF, "CFS-SF")         \
  X(FSALGORITHM_SETCOVER, "SetCover")     \
  X(FSALGORITHM_QBB, "QBB")               \
  X(FSALGORITHM_SFFS, "SFFS")             \
  X(FSALGORITHM_SBFS, "SBFS")             \
  X(FSALGORITHM_MICIBM, "MICIBM")         \
  X(FSALGORITHM_CHC, "CHC")               \
  X(FSALGORITHM_T_RANKING, "t_RankING")   \
  X(FSALGORITHM_UFS, "UFS")               \
  X(FSALGORITHM_K_SCBF, "K-SCBF")         \
  X(FSALGORITHM_MABUSE, "MABUSE")         \
  X(FSALGORITHM_GFLIP, "GFlip")           \
  X(FSALGORITHM_BMIFS, "BMIFS")           \
  X(FSALGORITHM_WMI, "wMI")               \
  X(FSALGORITHM_ISIMBA, "iSimba")         \
  X(FSALGORITHM_MRMR, "mRMR")

// `fralgorithm`: 18 names.
#define FRALGORITHM_LIST(X)                                               \
  X(FRALGORITHM_CUB, "CUB")                                               \
  X(FRALGORITHM_FISHER, "Fisher")                                         \
  X(FRALGORITHM_INFORMATIONGAIN, "InformationGain")                       \
  X(FRALGORITHM_RFE, "RFE")                                               \
  X(FRALGORITHM_MUTUALINFORMATION, "MutualInformation")                   \
  X(FRALGORITHM_CHISQUARE, "ChiSquare")                                   \
  X(FRALGORITHM_SHANNONENTROPY, "ShannonEntropy")                         \
  X(FRALGORITHM_DIFFERENTIALSHANNONENTROPY, "DifferentialShannonEntropy") \
  X(FRALGORITHM_RELIEFF, "ReliefF")                                       \
  X(FRALGORITHM_SVDEI, "SVDEi")                                           \
  X(FRALGORITHM_EDSE, "EDSE")                                             \
  X(FRALGORITHM_GAINRATIO, "GainRatio")                                   \
  X(FRALGORITHM_F_SCORE, "F-Score")                                       \
  X(FRALGORITHM_T_TEST, "t-Test")                                         \
  X(FRALGORITHM_WILCOXON, "Wilcoxon")                                     \
  X(FRALGORITHM_SOMIFS, "SOMIFS")                                         \
  X(FRALGORITHM_SIMBA, "Simba")                                           \
  X(FRALGORITHM_ISIMBA, "iSimba")

// `isfsalgorithm`: 7 names.
#define ISFSALGORITHM_LIST(X)           \
  X(ISFSALGORITHM_NOISFS, "NoISFS")     \
  X(ISFSALGORITHM_CHCGA, "CHCGA")       \
  X(ISFSALGORITHM_IMOEA, "IMOEA")       \
  X(ISFSALGORITHM_ISPLUSFS, "ISplusFS") \
  X(ISFSALGORITHM_FSPLUSIS, "FSplusIS") \
  X(ISFSALGORITHM_SIFS2, "SIFS2")       \
  X(ISFSALGORITHM_RMHC_PF1, "RMHC-PF1")

// `ml_instance_selection`: 5 names.
#define ML_INSTANCE_SELECTION_LIST(X)                                       \
  X(ML_INSTANCE_SELECTION_NONE, "None")                                     \
  X(ML_INSTANCE_SELECTION_COOPERATIVECOEVOLUTION, "CooperativeCoevolution") \
  X(ML_INSTANCE_SELECTION_CHCIS, "CHCIS")                                   \
  X(ML_INSTANCE_SELECTION_LAML_KNNIS, "LAML-kNNIS")                         \
  X(ML_INSTANCE_SELECTION_DEIS, "DEIS")

// `ml_feature_selection`: 2 names.
#define ML_FEATURE_SELECTION_LIST(X)   \
  X(ML_FEATURE_SELECTION_NONE, "None") \
  X(ML_FEATURE_SELECTION_CHCFS, "CHCFS")

// `search`: 5 names.
#define SEARCH_LIST(X)   \
  X(SEARCH_SFS, "SFS")   \
  X(SEARCH_SBS, "SBS")   \
  X(SEARCH_LRS, "LRS")   \
  X(SEARCH_SFFS, "SFFS") \
  X(SEARCH_SFBS, "SFBS")

// `subset_combination`: 4 names.
#define SUBSET_COMBINATION_LIST(X)                   \
  X(SUBSET_COMBINATION_THRESHOLDING, "Thresholding") \
  X(SUBSET_COMBINATION_UNION, "Union")               \
  X(SUBSET_COMBINATION_INTERSECTION, "Intersection") \
  X(SUBSET_COMBINATION_MAJORITY, "Majority")

// `subset_evaluation`: 7 names.
#define SUBSET_EVALUATION_LIST(X)                 \
  X(SUBSET_EVALUATION_PERFORMANCE, "Performance") \
  X(SUBSET_EVALUATION_MFDR, "Mfdr")               \
  X(SUBSET_EVALUATION_VOOR, "Voor")               \
  X(SUBSET_EVALUATION_MFE, "Mfe")                 \
  X(SUBSET_EVALUATION_CF, "Cf")                   \
  X(SUBSET_EVALUATION_LOOR, "Loor")               \
  X(SUBSET_EVALUATION_RIIC, "Riic")

// `feature_subset_evaluation`: 7 names.
#define FEATURE_SUBSET_EVALUATION_LIST(X)               \
  X(FEATURE_SUBSET_EVALUATION_CLASSIFIER, "Classifier") \
  X(FEATURE_SUBSET_EVALUATION_MFDR, "MFDR")             \
  X(FEATURE_SUBSET_EVALUATION_VOOR, "VOOR")             \
  X(FEATURE_SUBSET_EVALUATION_MFE, "MFE")               \
  X(FEATURE_SUBSET_EVALUATION_CF, "CF")                 \
  X(FEATURE_SUBSET_EVALUATION_LOOR, "LOOR")             \
  X(FEATURE_SUBSET_EVALUATION_RIIC, "RIIC")

// `evolutionary_scheme`: 4 names.
#define EVOLUTIONARY_SCHEME_LIST(X)     \
  X(EVOLUTIONARY_SCHEME_CHCGA, "CHCGA") \
  X(EVOLUTIONARY_SCHEME_SSGA, "SSGA")   \
  X(EVOLUTIONARY_SCHEME_SSMA, "SSMA")   \
  X(EVOLUTIONARY_SCHEME_GGA, "GGA")

// `proximity`: 2 names.
#define PROXIMITY_LIST(X)         \
  X(PROXIMITY_GABRIEL, "Gabriel") \
  X(PROXIMITY_RELATIVENEIGHBORHOOD, "RelativeNeighborhood")

// `votes_recording`: 4 names.
#define VOTES_RECORDING_LIST(X)           \
  X(VOTES_RECORDING_ICPOS, "ICPOS")       \
  X(VOTES_RECORDING_ICPOSNEG, "ICPOSNEG") \
  X(VOTES_RECORDING_CCMAJ, "CCMAJ")       \
  X(VOTES_RECORDING_CCONCE, "CCONCE")

// `merge_method`: 4 names.
#define MERGE_METHOD_LIST(X)                       \
  X(MERGE_METHOD_AND, "And")                       \
  X(MERGE_METHOD_OR, "Or")                         \
  X(MERGE_METHOD_MAJORITYVOTING, "MajorityVoting") \
  X(MERGE_METHOD_QUORUMSENSING, "QuorumSensing")

// `margin_method`: 9 names.
#define MARGIN_METHOD_LIST(X)                                                 \
  X(MARGIN_METHOD_VOTES_DIFFERENCE, "Votes difference")                       \
  X(MARGIN_METHOD_AVERAGE_NEIGHBORHOOD_MARGIN, "Average neighborhood margin") \
  X(MARGIN_METHOD_NORMALIZED_VOTES_DIFFERENCE, "Normalized Votes Difference") \
  X(MARGIN_METHOD_SMOOTHED_VOTES_DIFFERENCE, "Smoothed Votes Difference")     \
  X(MARGIN_METHOD_NORMALIZED_AVERAGE_NEIGHBORHOOD_MARGIN,                     \
    "Normalized Average Neighborhood Margin")                                 \
  X(MARGIN_METHOD_ORDERED_VOTES_DIFFERENCE, "Ordered Votes Difference")       \
  X(MARGIN_METHOD_NORMALIZED, "Normalized")                                   \
  X(MARGIN_METHOD_ORDERED_VOTES_DIFFERENCE_2, "Ordered Votes Difference")     \
  X(MARGIN_METHOD_NEAREST_NEIGHBOR_ENEMY_DISTANCE, "Nearest Neighbor Enemy Distance")

// `estimation`: 7 names.
#define ESTIMATION_LIST(X)                       \
  X(ESTIMATION_LEAVE_ONE_OUT, "Leave One Out")   \
  X(ESTIMATION_K_FOLDCV, "k-FOLDCV")             \
  X(ESTIMATION_RESUBSTITUTION, "Resubstitution") \
  X(ESTIMATION_BOOTSTRAP, "Bootstrap")           \
  X(ESTIMATION_E632, "E632")                     \
  X(ESTIMATION_HOLD_OUT, "Hold Out")             \
  X(ESTIMATION_ARTIFICIAL_DATA, "Artificial Data")

// `class_imbalance_method`: 16 names.
#define CLASS_IMBALANCE_METHOD_LIST(X)                         \
  X(CLASS_IMBALANCE_METHOD_NONE, "None")                       \
  X(CLASS_IMBALANCE_METHOD_OVERSAMPLING, "Oversampling")       \
  X(CLASS_IMBALANCE_METHOD_UNDERSAMPLING, "Undersampling")     \
  X(CLASS_IMBALANCE_METHOD_SMOTE, "SMOTE")                     \
  X(CLASS_IMBALANCE_METHOD_EVOSMOTE, "EvoSMOTE")               \
  X(CLASS_IMBALANCE_METHOD_ROSE, "ROSE")                       \
  X(CLASS_IMBALANCE_METHOD_ADASYN, "ADASYN")                   \
  X(CLASS_IMBALANCE_METHOD_BORDERLINESMOTE, "BorderlineSMOTE") \
  X(CLASS_IMBALANCE_METHOD_KMEANSSMOTE, "KMeansSMOTE")         \
  X(CLASS_IMBALANCE_METHOD_SVMSMOTE, "SVMSMOTE")               \
  X(CLASS_IMBALANCE_METHOD_SMOTETOMEK, "SMOTETomek")           \
  X(CLASS_IMBALANCE_METHOD_SMOTEENN, "SMOTEENN")               \
  X(CLASS_IMBALANCE_METHOD_IHT, "IHT")                         \
  X(CLASS_IMBALANCE_METHOD_NCR, "NCR")                         \
  X(CLASS_IMBALANCE_METHOD_NEARMISS, "NearMiss")               \
  X(CLASS_IMBALANCE_METHOD_SMOTEVARIANT, "SMOTEVariant")

// `ml_class_imbalance_method`: 15 names.
#define ML_CLASS_IMBALANCE_METHOD_LIST(X)                 \
  X(ML_CLASS_IMBALANCE_METHOD_NONE, "None")               \
  X(ML_CLASS_IMBALANCE_METHOD_RANDOMOS, "RandomOS")       \
  X(ML_CLASS_IMBALANCE_METHOD_MLSMOTE, "MLSmote")         \
  X(ML_CLASS_IMBALANCE_METHOD_ML_ESO, "ML-ESO")           \
  X(ML_CLASS_IMBALANCE_METHOD_RANDOMUS, "RandomUS")       \
  X(ML_CLASS_IMBALANCE_METHOD_PRUS, "PRUS")               \
  X(ML_CLASS_IMBALANCE_METHOD_PROS, "PROS")               \
  X(ML_CLASS_IMBALANCE_METHOD_PRUOS, "PRUOS")             \
  X(ML_CLASS_IMBALANCE_METHOD_PROUS, "PROUS")             \
  X(ML_CLASS_IMBALANCE_METHOD_PEVUS, "PEVUS")             \
  X(ML_CLASS_IMBALANCE_METHOD_REPOPLABELS, "RepopLabels") \
  X(ML_CLASS_IMBALANCE_METHOD_REMEDIAL, "REMEDIAL")       \
  X(ML_CLASS_IMBALANCE_METHOD_MLUL, "MLUL")               \
  X(ML_CLASS_IMBALANCE_METHOD_MLSOL, "MLSOL")             \
  X(ML_CLASS_IMBALANCE_METHOD_PLSMOTE, "PLSMOTE")

// `smote_variant`: 85 names.
#define SMOTE_VARIANT_LIST(X)                             \
  X(SMOTE_VARIANT_SMOTE, "SMOTE")                         \
  X(SMOTE_VARIANT_SMOTE_TOMEKLINKS, "SMOTE_TomekLinks")   \
  X(SMOTE_VARIANT_SMOTE_ENN, "SMOTE_ENN")                 \
  X(SMOTE_VARIANT_BORDERLINE_SMOTE1, "Borderline_SMOTE1") \
  X(SMOTE_VARIANT_BORDERLINE_SMOTE2, "Borderline_SMOTE2") \
  X(SMOTE_VARIANT_ADASYN, "ADASYN")                       \
  X(SMOTE_VARIANT_AHC, "AHC")                             \
  X(SMOTE_VARIANT_LLE_SMOTE, "LLE_SMOTE")                 \
  X(SMOTE_VARIANT_DISTANCE_SMOTE, "distance_SMOTE")       \
  X(SMOTE_VARIANT_SMMO, "SMMO")                           \
  X(SMOTE_VARIANT_POLYNOM_FIT_SMOTE, "polynom_fit_SMOTE") \
  X(SMOTE_VARIANT_STEFANOWSKI, "Stefanowski")             \
  X(SMOTE_VARIANT_ADOMS, "ADOMS")                         \
  X(SMOTE_VARIANT_SAFE_LEVEL_SMOTE, "Safe_Level_SMOTE")   \
  X(SMOTE_VARIANT_MSMOTE, "MSMOTE")                       \
  X(SMOTE_VARIANT_DE_OVERSAMPLING, "DE_oversampling")     \
  X(SMOTE_VARIANT_SMOBD, "SMOBD")                         \
  X(SMOTE_VARIANT_SUNDO, "SUNDO")                         \
  X(SMOTE_VARIANT_MSYN, "MSYN")                           \
  X(SMOTE_VARIANT_SVM_BALANCE, "SVM_balance")             \
  X(SMOTE_VARIANT_TRIM_SMOTE, "TRIM_SMOTE")               \
  X(SMOTE_VARIANT_SMOTE_RSB, "SMOTE_RSB")                 \
  X(SMOTE_VARIANT_PROWSYN, "ProWSyn")                     \
  X(SMOTE_VARIANT_SL_GRAPH_SMOTE, "SL_graph_SMOTE")       \
  X(SMOTE_VARIANT_NRSBOUNDARY_SMOTE, "NRSBoundary_SMOTE") \
  X(SMOTE_VARIANT_LVQ_SMOTE, "LVQ_SMOTE")                 \
  X(SMOTE_VARIANT_SOI_CJ, "SOI_CJ")                       \
  X(SMOTE_VARIANT_ROSE, "ROSE")                           \
  X(SMOTE_VARIANT_SMOTE_OUT, "SMOTE_OUT")                 \
  X(SMOTE_VARIANT_SMOTE_COSINE, "SMOTE_Cosine")           \
  X(SMOTE_VARIANT_SELECTED_SMOTE, "Selected_SMOTE")       \
  X(SMOTE_VARIANT_LN_SMOTE, "LN_SMOTE")                   \
  X(SMOTE_VARIANT_MWMOTE, "MWMOTE")                       \
  X(SMOTE_VARIANT_PDFOS, "PDFOS")                         \
  X(SMOTE_VARIANT_IPADE_ID, "IPADE_ID")                   \
  X(SMOTE_VARIANT_RWO_SAMPLING, "RWO_sampling")           \
  X(SMOTE_VARIANT_NEATER, "NEATER")                       \
  X(SMOTE_VARIANT_DEAGO, "DEAGO")                         \
  X(SMOTE_VARIANT_GAZZAH, "Gazzah")                       \
  X(SMOTE_VARIANT_MCT, "MCT")                             \
  X(SMOTE_VARIANT_ADG, "ADG")                             \
  X(SMOTE_VARIANT_SMOTE_IPF, "SMOTE_IPF")                 \
  X(SMOTE_VARIANT_KERNELADASYN, "KernelADASYN")           \
  X(SMOTE_VARIANT_MOT2LD, "MOT2LD")                       \
  X(SMOTE_VARIANT_V_SYNTH, "V_SYNTH")                     \
  X(SMOTE_VARIANT_OUPS, "OUPS")                           \
  X(SMOTE_VARIANT_SMOTE_D, "SMOTE_D")                     \
  X(SMOTE_VARIANT_SMOTE_PSO, "SMOTE_PSO")                 \
  X(SMOTE_VARIANT_CURE_SMOTE, "CURE_SMOTE")               \
  X(SMOTE_VARIANT_SOMO, "SOMO")                           \
  X(SMOTE_VARIANT_ISOMAP_HYBRID, "ISOMAP_Hybrid")         \
  X(SMOTE_VARIANT_CE_SMOTE, "CE_SMOTE")                   \
  X(SMOTE_VARIANT_EDGE_DET_SMOTE, "Edge_Det_SMOTE")       \
  X(SMOTE_VARIANT_CBSO, "CBSO")                           \
  X(SMOTE_VARIANT_E_SMOTE, "E_SMOTE")                     \
  X(SMOTE_VARIANT_DBSMOTE, "DBSMOTE")                     \
  X(SMOTE_VARIANT_ASMOBD, "ASMOBD")                       \
  X(SMOTE_VARIANT_ASSEMBLED_SMOTE, "Assembled_SMOTE")     \
  X(SMOTE_VARIANT_SDSMOTE, "SDSMOTE")                     \
  X(SMOTE_VARIANT_DSMOTE, "DSMOTE")                       \
  X(SMOTE_VARIANT_G_SMOTE, "G_SMOTE")                     \
  X(SMOTE_VARIANT_NT_SMOTE, "NT_SMOTE")                   \
  X(SMOTE_VARIANT_LEE, "Lee")                             \
  X(SMOTE_VARIANT_SPY, "SPY")                             \
  X(SMOTE_VARIANT_SMOTE_PSOBAT, "SMOTE_PSOBAT")           \
  X(SMOTE_VARIANT_MDO, "MDO")                             \
  X(SMOTE_VARIANT_RANDOM_SMOTE, "Random_SMOTE")           \
  X(SMOTE_VARIANT_ISMOTE, "ISMOTE")                       \
  X(SMOTE_VARIANT_VIS_RST, "VIS_RST")                     \
  X(SMOTE_VARIANT_GASMOTE, "GASMOTE")                     \
  X(SMOTE_VARIANT_A_SUWO, "A_SUWO")                       \
  X(SMOTE_VARIANT_SMOTE_FRST_2T, "SMOTE_FRST_2T")         \
  X(SMOTE_VARIANT_AND_SMOTE, "AND_SMOTE")                 \
  X(SMOTE_VARIANT_NRAS, "NRAS")                           \
  X(SMOTE_VARIANT_AMSCO, "AMSCO")                         \
  X(SMOTE_VARIANT_SSO, "SSO")                             \
  X(SMOTE_VARIANT_NDO_SAMPLING, "NDO_sampling")           \
  X(SMOTE_VARIANT_DSRBF, "DSRBF")                         \
  X(SMOTE_VARIANT_GAUSSIAN_SMOTE, "Gaussian_SMOTE")       \
  X(SMOTE_VARIANT_KMEANS_SMOTE, "kmeans_SMOTE")           \
  X(SMOTE_VARIANT_SUPERVISED_SMOTE, "Supervised_SMOTE")   \
  X(SMOTE_VARIANT_SN_SMOTE, "SN_SMOTE")                   \
  X(SMOTE_VARIANT_CCR, "CCR")                             \
  X(SMOTE_VARIANT_ANS, "ANS")                             \
  X(SMOTE_VARIANT_CLUSTER_SMOTE, "cluster_SMOTE")

// `plsmote_strat`: 3 names.
#define PLSMOTE_STRAT_LIST(X)           \
  X(PLSMOTE_STRAT_ALL, "All")           \
  X(PLSMOTE_STRAT_MAJORITY, "Majority") \
  X(PLSMOTE_STRAT_PRUS, "PRUS")

// `label_propagation`: 7 names.
#define LABEL_PROPAGATION_LIST(X)                   \
  X(LABEL_PROPAGATION_EVOLUTIONARY, "Evolutionary") \
  X(LABEL_PROPAGATION_AND, "And")                   \
  X(LABEL_PROPAGATION_OR, "Or")                     \
  X(LABEL_PROPAGATION_COPY, "Copy")                 \
  X(LABEL_PROPAGATION_MINORITY, "Minority")         \
  X(LABEL_PROPAGATION_MINORITYOR, "MinorityOr")     \
  X(LABEL_PROPAGATION_COMPEVOL, "CompEvol")

// `ml_resampling`: 3 names.
#define ML_RESAMPLING_LIST(X)                                     \
  X(ML_RESAMPLING_RESAMPLINGPERLABEL, "ResamplingPerLabel")       \
  X(ML_RESAMPLING_RESAMPLINGPERINSTANCE, "ResamplingPerInstance") \
  X(ML_RESAMPLING_RESAMPLINGPARTIAL, "ResamplingPartial")

// `compensate_ci`: 4 names.
#define COMPENSATE_CI_LIST(X)       \
  X(COMPENSATE_CI_NONE, "None")     \
  X(COMPENSATE_CI_SMOOTH, "Smooth") \
  X(COMPENSATE_CI_TRUNC, "Trunc")   \
  X(COMPENSATE_CI_FREQ, "Freq")

// `implementation`: 3 names.
#define IMPLEMENTATION_LIST(X)                 \
  X(IMPLEMENTATION_RESAMPLING, "Resampling")   \
  X(IMPLEMENTATION_REWEIGHTING, "Reweighting") \
  X(IMPLEMENTATION_RESAMPLINGWITHOUTREPLACEMENT, "ResamplingWithoutReplacement")

// `sampling`: 4 names.
#define SAMPLING_LIST(X)                               \
  X(SAMPLING_WITHREPLACEMENT, "WithReplacement")       \
  X(SAMPLING_WITHOUTREPLACEMENT, "WithoutReplacement") \
  X(SAMPLING_SUBSAMPLE, "Subsample")                   \
  X(SAMPLING_CISUBSAMPLE, "CISubsample")

// `samplingmethod`: 3 names.
#define SAMPLINGMETHOD_LIST(X)       \
  X(SAMPLINGMETHOD_NONE, "None")     \
  X(SAMPLINGMETHOD_KMEANS, "KMeans") \
  X(SAMPLINGMETHOD_STRATIFIED, "Stratified")

// `partitions`: 11 names.
#define PARTITIONS_LIST(X)                 \
  X(PARTITIONS_RANDOM, "Random")           \
  X(PARTITIONS_BOARD, "Board")             \
  X(PARTITIONS_EQUAL, "Equal")             \
  X(PARTITIONS_RPROTOS, "RProtos")         \
  X(PARTITIONS_ONEINPUT, "OneInput")       \
  X(PARTITIONS_GRANDTOUR, "GrandTour")     \
  X(PARTITIONS_2DGRANDTOUR, "2DGrandTour") \
  X(PARTITIONS_KMEANS, "kMeans")           \
  X(PARTITIONS_KCLUSTERING, "kClustering") \
  X(PARTITIONS_DECOUPLED, "Decoupled")     \
  X(PARTITIONS_EBAGGING, "eBagging")

// `mlpartition`: 3 names.
#define MLPARTITION_LIST(X)                         \
  X(MLPARTITION_NODATAPARTITION, "NoDataPartition") \
  X(MLPARTITION_RANDOMPARTITION, "RandomPartition") \
  X(MLPARTITION_CLUSTERING, "Clustering")

// `clustering`: 7 names.
#define CLUSTERING_LIST(X)                             \
  X(CLUSTERING_K_MEANS, "k-Means")                     \
  X(CLUSTERING_BISECTING_K_MEANS, "Bisecting-k-Means") \
  X(CLUSTERING_BALANCED_K_MEANS, "Balanced-k-Means")   \
  X(CLUSTERING_SINGLE_LINKAGE, "Single-Linkage")       \
  X(CLUSTERING_COMPLETE_LINKAGE, "Complete-Linkage")   \
  X(CLUSTERING_AVERAGE_LINKAGE, "Average-Linkage")     \
  X(CLUSTERING_WARD, "Ward")

// `discretizer`: 3 names.
#define DISCRETIZER_LIST(X)       \
  X(DISCRETIZER_FAYYAD, "FAYYAD") \
  X(DISCRETIZER_WPKID, "WPKID")   \
  X(DISCRETIZER_NONE, "NONE")

// `nbcinterval`: 5 names.
#define NBCINTERVAL_LIST(X)     \
  X(NBCINTERVAL_EWD, "EWD")     \
  X(NBCINTERVAL_EFD, "EFD")     \
  X(NBCINTERVAL_PKID, "PKID")   \
  X(NBCINTERVAL_WPKID, "WPKID") \
  X(NBCINTERVAL_FANDI, "FANDI")

// `distances`: 2 names.
#define DISTANCES_LIST(X)             \
  X(DISTANCES_EUCLIDEAN, "Euclidean") \
  X(DISTANCES_COSINE, "Cosine")

// `split_measure`: 4 names.
#define SPLIT_MEASURE_LIST(X)             \
  X(SPLIT_MEASURE_ACCURACY, "Accuracy")   \
  X(SPLIT_MEASURE_GINI, "Gini")           \
  X(SPLIT_MEASURE_GAINRATIO, "GainRatio") \
  X(SPLIT_MEASURE_INFORMATIONGAIN, "InformationGain")

// `dl_size`: 3 names.
#define DL_SIZE_LIST(X)       \
  X(DL_SIZE_SMALL, "Small")   \
  X(DL_SIZE_MEDIUM, "Medium") \
  X(DL_SIZE_LARGE, "Large")

// `ps_strategy`: 2 names.
#define PS_STRATEGY_LIST(X) \
  X(PS_STRATEGY_A, "A")     \
  X(PS_STRATEGY_B, "B")

// `ml_kperlabel_method`: 6 names.
#define ML_KPERLABEL_METHOD_LIST(X)                                     \
  X(ML_KPERLABEL_METHOD_EVOLUTIONARY, "Evolutionary")                   \
  X(ML_KPERLABEL_METHOD_SINGLELABEL, "SingleLabel")                     \
  X(ML_KPERLABEL_METHOD_GREEDYPERLABEL, "GreedyPerLabel")               \
  X(ML_KPERLABEL_METHOD_PERPENDICULARSEARCH, "PerpendicularSearch")     \
  X(ML_KPERLABEL_METHOD_DIFFERENTIALEVOLUTION, "DifferentialEvolution") \
  X(ML_KPERLABEL_METHOD_LAMLKSNNEVOLUTIONARY, "LAMLksNNEvolutionary")

// `performance`: 16 names.
#define PERFORMANCE_LIST(X)                           \
  X(PERFORMANCE_ACCURACY, "Accuracy")                 \
  X(PERFORMANCE_GMEAN, "GMean")                       \
  X(PERFORMANCE_KAPPA, "Kappa")                       \
  X(PERFORMANCE_AUROC, "auROC")                       \
  X(PERFORMANCE_AUPRC, "auPRC")                       \
  X(PERFORMANCE_RECALLMACRO, "RecallMacro")           \
  X(PERFORMANCE_RECALLMACROGMEAN, "RecallMacroGMean") \
  X(PERFORMANCE_MARGIN, "Margin")                     \
  X(PERFORMANCE_AVERAGEACCURACY, "AverageAccuracy")   \
  X(PERFORMANCE_PRECISIONMACRO, "PrecisionMacro")     \
  X(PERFORMANCE_F1MACRO, "F1Macro")                   \
  X(PERFORMANCE_CC, "CC")                             \
  X(PERFORMANCE_F1, "F1")                             \
  X(PERFORMANCE_CEN, "CEN")                           \
  X(PERFORMANCE_F1MICRO, "F1Micro")                   \
  X(PERFORMANCE_MCC, "MCC")

// `regressor`: 2 names.
#define REGRESSOR_LIST(X)                       \
  X(REGRESSOR_WEIGHTEDLINEAR, "WeightedLinear") \
  X(REGRESSOR_REGRESSIONTREE, "RegressionTree")

// `transfer_functions`: 4 names.
#define TRANSFER_FUNCTIONS_LIST(X) \
  X(TRANSFER_LOG, "Log")           \
  X(TRANSFER_HYPTAN, "HypTan")     \
  X(TRANSFER_SIN, "Sin")           \
  X(TRANSFER_LINEAR, "Linear")

// `undersampling_methods`: 2 names.
#define UNDERSAMPLING_METHODS_LIST(X) \
  X(UNDERSAMPLING_RANDOM, "Random")   \
  X(UNDERSAMPLING_CLUSTER_BASED, "Cluster based")

// Turns a row into an enumerator and its comma. The ids get no explicit value, so they count up
// from 0 in row order, and the comma after the last row is needed because a <TABLE>_COUNT
// enumerator follows the list. Neither this macro nor the next is undefined at the end, so both
// names stay taken in a file that includes this header.
#define WORKBENCH_NAME_ID(id, name) id,
// Does the same for rows of four columns. The preprocessor throws away arguments that the body
// does not use, so a family record such as kSVMLearners or a flag such as ADABOOST_FLAG_ARCING may
// be unknown here, and this header needs no include of the learner or multilabel headers. The
// number of parameters must match the list: the two-column macro cannot take these rows.
#define WORKBENCH_ROW_ID(id, name, family, variant) id,

// LEARNER_SVM is 0 and LEARNER_CRAZIERFOREST is 112, which makes LEARNER_COUNT 113. Row order is
// therefore part of the data: a row inserted at the top moves the ids of all the others by one,
// and a row inserted among the first 24 also pushes "FCNNSVM" out of the range of
// n_base_classifier. A row appended at the end leaves the existing ids alone.
enum LearnerId : int { LEARNER_LIST(WORKBENCH_ROW_ID) LEARNER_COUNT };
// The bound is part of the declaration, so sizeof and range-based loops work in an including file,
// and a definition of another length would not compile. The second const makes the slots read-only
// as well as the characters, so no code can redirect an entry to another string by plain
// assignment.
extern const char *const learner[LEARNER_COUNT];
// An int with the value of LEARNER_COUNT. The type matters to templates: for an int i, std::min(i,
// n_classifier) deduces int twice, while std::min(i, LEARNER_COUNT) sees int and LearnerId and
// does not compile. The inline keyword makes the constant one shared object across the source
// files that include the header.
inline constexpr int n_classifier = LEARNER_COUNT;

// Ids start with a bare ML_ here, and the ids of several other tables start with ML_ too. The
// enums are unscoped and share the global scope, so a method named "EXT CRF" would yield
// ML_EXT_CRF and clash with an id of ml_ext_method. ML_ML_KNN is 0, ML_BAGGING is 63 and
// ML_DISCRETEADABOOST_MH is 67.
enum MlMethodId : int { ML_METHOD_LIST(WORKBENCH_ROW_ID) ML_METHOD_COUNT };
// Holds the printed names alone. The family record and the grid of a row cannot be reached through
// this array; they belong to the same row of the list, so one MlMethodId stands for the name, the
// family and the grid together.
extern const char *const ml_method[ML_METHOD_COUNT];
// Covers the whole table, so the valid indices run from 0 to 67. The narrower range for a base
// method, 0 to 62, has its own constant, n_ml_base_classifier, and a check against the wrong one
// of the two would let "Bagging" at 63 and the four names after it through.
inline constexpr int n_mlmethod = ML_METHOD_COUNT;

// EXTERNAL_NAIVEBAYES is 0 and EXTERNAL_PURF is 368. Names that differ in a sign stay close after
// conversion: "CHAID", "CHAIDW" and "CHAID*" become EXTERNAL_CHAID, EXTERNAL_CHAIDW and
// EXTERNAL_CHAID_STAR. Without the spelt-out star the third would differ from the first by a
// trailing underscore alone.
enum ExternalId : int { EXTERNAL_LIST(WORKBENCH_NAME_ID) EXTERNAL_COUNT };
// Some names also stand in another table at another position: "RotationForest" is entry 30 here
// and entry 28 of ensembles. An endless or careless loop is not caught by the array, so the limit
// of a walk has to be EXTERNAL_COUNT, the one count this table has.
extern const char *const external[EXTERNAL_COUNT];

// The ids start with ML_EXT_, without METHOD, but the count is ML_EXT_METHOD_COUNT. ML_EXT_RAKELD
// is 2 and ML_EXT_RAKELO is 3, whereas ml_method lists "RAkEL-O" at 6 before "RAkEL-D" at 7, so
// neither the number nor the order carries over between names that look alike. "MLGNN" closes the
// list at 58.
enum MlExtMethodId : int { ML_EXT_METHOD_LIST(WORKBENCH_NAME_ID) ML_EXT_METHOD_COUNT };
// A printed name identifies an entry only together with its table: "CRF" is entry 51 here and
// entry 367 of external. The ids keep them apart as ML_EXT_CRF and EXTERNAL_CRF, but the strings
// are the same.
extern const char *const ml_ext_method[ML_EXT_METHOD_COUNT];
// An index i is in range when 0 <= i && i < n_ml_ext_method. The array access itself checks
// nothing, so reading entry 59 is undefined behaviour and not an empty name.
inline constexpr int n_ml_ext_method = ML_EXT_METHOD_COUNT;

// The prefix extends the ML_EXT_ of the table above, so an external method named "Base Method
// AdaBoost" would yield the same id as the row at 7 here and stop the build. The rows run from
// LogisticRegression at 0 to MLPerceptron at 8.
enum MlExtBaseMethodId : int {
  ML_EXT_BASE_METHOD_LIST(WORKBENCH_NAME_ID) ML_EXT_BASE_METHOD_COUNT
};
// "RandomForest" is entry 2 both here and in external, but "DecisionTree" is entry 3 here and
// entry 1 there. The first agreement is a coincidence of row order, so a translation between the
// two tables has to go by text and not by number.
extern const char *const ml_ext_base_method[ML_EXT_BASE_METHOD_COUNT];
// Taken from the enumerator, so a row appended to the list widens the range without an edit on
// this line. The figure 9 in the static_assert further down is the part that has to be changed by
// hand.
inline constexpr int n_ml_ext_base_method = ML_EXT_BASE_METHOD_COUNT;

// Index 0 is ENSEMBLES_NOBOOST, so an index left at zero reads "NoBoost". "FilterBoost" is last at
// 30. The letters obs are part of four names, "obsWagging" and "obsCSB0" to "obsCSB2", and go into
// the ids as they are, as in ENSEMBLES_OBSCSB0, which is 19.
enum EnsemblesId : int { ENSEMBLES_LIST(WORKBENCH_NAME_ID) ENSEMBLES_COUNT };
// Shares many strings with learner but not their positions: "AdaBoost" is entry 1 here and entry
// 44 there, and "Bagging" is entry 5 here and entry 28 there. An EnsemblesId used on learner
// compiles, because it converts to int: ENSEMBLES_BAGGING would read entry 5, "NBC".
extern const char *const ensembles[ENSEMBLES_COUNT];
// A constant expression, so it can size an array with one slot per name, and such an array grows
// with the list at the next build. It must then be indexed with ids of this table only.
inline constexpr int n_ensembles = ENSEMBLES_COUNT;

// None is 0, eBagging 1 and AdaBoostMH 2. After expansion the rows and the count form one run of
// enumerators, so ML_ENSEMBLE_METHODS_COUNT gets the value after the last row, 3. A row whose own
// id ended in _COUNT with the same prefix would declare that enumerator twice and fail.
enum MlEnsembleMethodsId : int {
  ML_ENSEMBLE_METHODS_LIST(WORKBENCH_NAME_ID) ML_ENSEMBLE_METHODS_COUNT
};
// "AdaBoostMH" is entry 2 here and entry 25 of ensembles, which is longer. ENSEMBLES_ADABOOSTMH
// used on this array would read far past its three slots, so the id must come from the enum that
// stands next to the array.
extern const char *const ml_ensemble_methods[ML_ENSEMBLE_METHODS_COUNT];
// Plural like the array, since the n_ count repeats the name of the table letter for letter. The
// enumerator follows the same spelling, ML_ENSEMBLE_METHODS_COUNT, so searching for either form
// finds the places that depend on the length.
inline constexpr int n_ml_ensemble_methods = ML_ENSEMBLE_METHODS_COUNT;

// Two rows, with "NoSS" at 0 and "EvolutionarySelfTraining" at 1. A test for a nonzero index means
// "not NoSS" only as long as NoSS stays the first row; a comparison with
// SEMI_SUPERVISED_ML_METHOD_NOSS stays right wherever the row stands.
enum SemiSupervisedMlMethodId : int {
  SEMI_SUPERVISED_ML_METHOD_LIST(WORKBENCH_NAME_ID) SEMI_SUPERVISED_ML_METHOD_COUNT
};
extern const char *const semi_supervised_ml_method[SEMI_SUPERVISED_ML_METHOD_COUNT];
// Has the value 2, so 1 is the last valid index. A bound written as i <=
// n_semi_supervised_ml_method would admit one index too many, and the read behind it would lie
// outside the array.
inline constexpr int n_semi_supervised_ml_method = SEMI_SUPERVISED_ML_METHOD_COUNT;

// The rows run from "NoIS" at 0 to "MCS" at 27. Upper-casing loses information:
// ISALGORITHM_CFILTER stands for "CFilter" and ISALGORITHM_KNNCHC for "kNNCHC". The printed form
// therefore cannot be rebuilt from the id and has to be read from isalgorithm.
enum IsalgorithmId : int { ISALGORITHM_LIST(WORKBENCH_NAME_ID) ISALGORITHM_COUNT };
// Two names recur in fsalgorithm at other positions: "CHC" is 4 here and 19 there, and "RANDOM" is
// 8 here and 7 there. ISALGORITHM_RANDOM used on that table would read "ABB", a valid string, so
// the slip would show only in the output.
extern const char *const isalgorithm[ISALGORITHM_COUNT];
// Counts "NoIS" as one of the 28, so a loop that wants the other 27 names has to start at 1. That
// start is right only while NoIS is the first row.
inline constexpr int n_isalgorithm = ISALGORITHM_COUNT;

// The prefixes of this enum and the next differ in one letter, and three names give the same
// ending in both: RFE is 5 here and 3 there, RELIEFF is 4 and 8, ISIMBA is 27 and 17. Both enums
// convert to int, so a mix-up compiles: FSALGORITHM_RFE used on fralgorithm reads entry 5,
// "ChiSquare".
enum FsalgorithmId : int { FSALGORITHM_LIST(WORKBENCH_NAME_ID) FSALGORITHM_COUNT };
// The case of the letters is irregular and is part of the data: "RELIEFF" here against "ReliefF"
// in fralgorithm, and "t_RankING" at 20. A case-sensitive search with a tidied spelling finds
// nothing, so code that looks a name up has to use the exact string of the list.
extern const char *const fsalgorithm[FSALGORITHM_COUNT];
// At 29 this is larger than the 18 of fralgorithm. An index that passes this check, such as 20,
// can therefore lie beyond the end of the other table, which makes the choice of the right count
// as important as the choice of the right array.
inline constexpr int n_fsalgorithm = FSALGORITHM_COUNT;

// Unlike the two tables before it, this one has no "No..." entry. Index 0 is "CUB", so an index
// left at zero already names an algorithm, and a state of "nothing chosen" has to be kept outside
// the range 0 to 17.
enum FralgorithmId : int { FRALGORITHM_LIST(WORKBENCH_NAME_ID) FRALGORITHM_COUNT };
// Two of these names stand in split_measure as well, in reverse order: "InformationGain" is 2 and
// "GainRatio" 11 here, while there "GainRatio" is 2 and "InformationGain" 3. Index 2 thus reads a
// plausible name in both tables, and not the same one.
extern const char *const fralgorithm[FRALGORITHM_COUNT];
// Follows the enumerator, so its value is 18. "iSimba" is the last name at 17 and contains
// "Simba", which stands at 16; a search by part of a name that stops at the first hit would return
// 16 for the text "Simba" and miss the other.
inline constexpr int n_fralgorithm = FRALGORITHM_COUNT;

// The word plus is written out in the names themselves, so the rule for '+' is not involved:
// "ISplusFS" gives ISFSALGORITHM_ISPLUSFS, which is 3, and "FSplusIS" gives
// ISFSALGORITHM_FSPLUSIS, which is 4. The hyphen of "RMHC-PF1", the last row at 6, does turn into
// an underscore.
enum IsfsalgorithmId : int { ISFSALGORITHM_LIST(WORKBENCH_NAME_ID) ISFSALGORITHM_COUNT };
// "CHCGA" is entry 1 here, behind "NoISFS", and entry 0 of evolutionary_scheme. Two options that
// print the same name can so hold different numbers, and comparing those numbers says nothing
// about the names.
extern const char *const isfsalgorithm[ISFSALGORITHM_COUNT];
inline constexpr int n_isfsalgorithm = ISFSALGORITHM_COUNT;

// "None" at 0 is one of several entries with that text, among them ML_FEATURE_SELECTION_NONE and
// CLASS_IMBALANCE_METHOD_NONE. The long prefixes are what let them coexist in one scope;
// shortening an id to its last word would bring the clash back. "DEIS" is the last row, at 4.
enum MlInstanceSelectionId : int {
  ML_INSTANCE_SELECTION_LIST(WORKBENCH_NAME_ID) ML_INSTANCE_SELECTION_COUNT
};
// An entry is a pointer to characters, so == between an entry and a text read at run time compares
// addresses and not letters. A search has to use strcmp, or a string type on one side of the
// comparison, to find "LAML-kNNIS" at 3.
extern const char *const ml_instance_selection[ML_INSTANCE_SELECTION_COUNT];
inline constexpr int n_ml_instance_selection = ML_INSTANCE_SELECTION_COUNT;

// "None" is 0 and "CHCFS" is 1. A third name would need a row in the list and a 3 in the
// static_assert further down; the enum, the array and n_ml_feature_selection follow from the list.
// Until the assert is changed the build stops, which turns a change of length into a deliberate
// step.
enum MlFeatureSelectionId : int {
  ML_FEATURE_SELECTION_LIST(WORKBENCH_NAME_ID) ML_FEATURE_SELECTION_COUNT
};
extern const char *const ml_feature_selection[ML_FEATURE_SELECTION_COUNT];
// With two names the last valid index equals the count minus one, 1. ML_FEATURE_SELECTION_COUNT
// closes the enum but is no choice: it converts to int like an id, and nothing in the type stops
// it from being stored as an index, so a range check has to exclude it.
inline constexpr int n_ml_feature_selection = ML_FEATURE_SELECTION_COUNT;

// SFS is 0, SBS 1, LRS 2, SFFS 3 and SFBS 4. "SFFS" is also entry 16 of fsalgorithm, but its
// neighbour there is "SBFS" while this table has "SFBS". A lookup by text from one table to the
// other finds the first name and misses the second.
enum SearchId : int { SEARCH_LIST(WORKBENCH_NAME_ID) SEARCH_COUNT };
// The array has a plain global name that the standard library uses too. In a source file that
// includes <algorithm> and has a using directive for the whole of std, an unqualified search would
// be ambiguous between this array and std::search; ::search still names the array.
extern const char *const search[SEARCH_COUNT];
// Because the array is called search, a local variable or parameter of that name hides it inside a
// function, whereas n_search stays visible. The two can then drift apart in meaning without an
// error, as long as the local thing can be indexed.
inline constexpr int n_search = SEARCH_COUNT;

// The values are Thresholding 0, Union 1, Intersection 2 and Majority 3. UNION and the like can be
// used as endings because the prefix makes the whole identifier unique; a bare lower-case union
// would be a keyword of the language.
enum SubsetCombinationId : int {
  SUBSET_COMBINATION_LIST(WORKBENCH_NAME_ID) SUBSET_COMBINATION_COUNT
};
// "Majority" is entry 3 here and entry 1 of plsmote_strat, which has only three slots.
// SUBSET_COMBINATION_MAJORITY used there would read one element past the end, while the reverse
// slip would read "Union" from this table.
extern const char *const subset_combination[SUBSET_COMBINATION_COUNT];
inline constexpr int n_subset_combination = SUBSET_COMBINATION_COUNT;

// Seven ids exist, although only 0 to 3 pass a check against n_subset_evaluation. "Cf", "Loor" and
// "Riic", at 4 to 6, keep valid ids and strings, so code that already holds such an id can still
// print its name.
enum SubsetEvaluationId : int { SUBSET_EVALUATION_LIST(WORKBENCH_NAME_ID) SUBSET_EVALUATION_COUNT };
// The bound comes from the enumerator and not from n_subset_evaluation. A range-based loop over
// this array therefore visits seven names, whereas a loop that counts up to n_subset_evaluation
// visits four; a listing of the accepted values needs the second form.
extern const char *const subset_evaluation[SUBSET_EVALUATION_COUNT];
// A literal, so growing or reordering the list leaves it at 4. It stands for the first four rows,
// whatever they are: now Performance, Mfdr, Voor and Mfe. Moving "Cf" up to index 3 would let it
// in and shut "Mfe" out, and no assert would notice, since the asserts see lengths only.
inline constexpr int n_subset_evaluation = 4;

// From index 1 on the rows run parallel to subset_evaluation, in capitals: "Mfdr" and "MFDR" are
// both 1, "Riic" and "RIIC" both 6. Index 0 differs, "Performance" there and "Classifier" here.
// Nothing enforces the parallel, so a row inserted in the middle of one list alone would break
// code that used one index for both.
enum FeatureSubsetEvaluationId : int {
  FEATURE_SUBSET_EVALUATION_LIST(WORKBENCH_NAME_ID) FEATURE_SUBSET_EVALUATION_COUNT
};
// Because of the different case, a case-sensitive comparison never matches an entry of this table
// with its counterpart in subset_evaluation. "VOOR" and "Voor" share index 2 and six of the seven
// pairs differ only in this way, so the position is the link between them, not the text.
extern const char *const feature_subset_evaluation[FEATURE_SUBSET_EVALUATION_COUNT];
// All seven positions are in range here, including 4 to 6, which n_subset_evaluation shuts out for
// the parallel table. An index accepted by this count can therefore be refused by the other, and
// each index has to be checked against the count of its own table.
inline constexpr int n_feature_subset_evaluation = FEATURE_SUBSET_EVALUATION_COUNT;

// CHCGA is 0, SSGA 1, SSMA 2 and GGA 3. There is no neutral entry, so an index left at zero reads
// "CHCGA". The fixed underlying type int also means that a cast from an arbitrary int is well
// defined, and so a cast proves nothing about the range.
enum EvolutionarySchemeId : int {
  EVOLUTIONARY_SCHEME_LIST(WORKBENCH_NAME_ID) EVOLUTIONARY_SCHEME_COUNT
};
// Three of the four names end in GA and two begin with SS, so neither end of a name identifies it.
// The id is the cheaper key in code: comparing an index with EVOLUTIONARY_SCHEME_SSMA needs no
// string comparison and is checked for spelling by the compiler.
extern const char *const evolutionary_scheme[EVOLUTIONARY_SCHEME_COUNT];
inline constexpr int n_evolutionary_scheme = EVOLUTIONARY_SCHEME_COUNT;

// Two names and no "None" entry: 0 reads "Gabriel" and 1 "RelativeNeighborhood". A new row between
// the two would turn an existing index 1 into the new name, so growth at the end is the change
// that keeps old numbers valid.
enum ProximityId : int { PROXIMITY_LIST(WORKBENCH_NAME_ID) PROXIMITY_COUNT };
extern const char *const proximity[PROXIMITY_COUNT];
// Its value 2 is shared by several tables, so a check against the count of another two-name table
// would give the same answer today and a wrong one as soon as either list grew. The compiler sees
// two ints and cannot tell them apart.
inline constexpr int n_proximity = PROXIMITY_COUNT;

// "ICPOS" at 0 is the beginning of "ICPOSNEG" at 1. A prefix comparison that walks the table from
// the front would stop at 0 for both texts, so a lookup has to compare whole strings. "CCMAJ" and
// "CCONCE" follow at 2 and 3.
enum VotesRecordingId : int { VOTES_RECORDING_LIST(WORKBENCH_NAME_ID) VOTES_RECORDING_COUNT };
extern const char *const votes_recording[VOTES_RECORDING_COUNT];
inline constexpr int n_votes_recording = VOTES_RECORDING_COUNT;

// "And" is 0 and "Or" is 1 here, while in label_propagation "Evolutionary" comes first and they
// are 1 and 2. Index 1 therefore reads "Or" in this table and "And" in the other, the kind of
// mix-up that gives no error because both numbers are valid.
enum MergeMethodId : int { MERGE_METHOD_LIST(WORKBENCH_NAME_ID) MERGE_METHOD_COUNT };
extern const char *const merge_method[MERGE_METHOD_COUNT];
// Equals 4, so 0 to 3 are valid and "QuorumSensing" is the last name. A negative index needs its
// own test: i < n_merge_method is true for -1, and the read would lie in front of the array.
inline constexpr int n_merge_method = MERGE_METHOD_COUNT;

// "Ordered Votes Difference" stands under two ids, 5 and 7, because an enumerator can be declared
// only once in a scope while a string may repeat. The suffix _2 is all that separates them.
// MARGIN_METHOD_NEAREST_NEIGHBOR_ENEMY_DISTANCE is 8, which makes MARGIN_METHOD_COUNT 9.
enum MarginMethodId : int { MARGIN_METHOD_LIST(WORKBENCH_NAME_ID) MARGIN_METHOD_COUNT };
// A lookup by text that scans from the front returns 5 for "Ordered Votes Difference" and does not
// get to 7. A stored index keeps the two entries apart, a stored name does not. The case varies
// too: entry 0 is "Votes difference" with a small d, unlike entries 2, 3, 5 and 7.
extern const char *const margin_method[MARGIN_METHOD_COUNT];
// With the limit 8, index 7, the second of the equal names, is accepted and index 8 is not. A row
// appended to the list would leave this number as it is and be out of reach until it was raised.
// The joint static_assert near the end repeats the 8, so the two are edited together.
inline constexpr int n_margin_method = 8;

// Blanks and hyphens turn into underscores, as in ESTIMATION_LEAVE_ONE_OUT, which is 0,
// ESTIMATION_K_FOLDCV, which is 1, and ESTIMATION_HOLD_OUT, which is 5. In the other direction the
// rule is not reversible: an underscore in an id does not tell which of the two signs the name
// has.
enum EstimationId : int { ESTIMATION_LIST(WORKBENCH_NAME_ID) ESTIMATION_COUNT };
// Three of the names contain blanks: "Leave One Out", "Hold Out" and "Artificial Data". Text that
// is split at white space cannot carry them whole, so a reader of printed output cannot rely on a
// name being one word.
extern const char *const estimation[ESTIMATION_COUNT];
inline constexpr int n_estimation = ESTIMATION_COUNT;

// The rows run from "None" at 0 to "SMOTEVariant" at 15. The prefix CLASS_IMBALANCE_METHOD_ also
// occurs inside the ML_CLASS_IMBALANCE_METHOD_ of the next enum, so a text search for an id of
// this table needs a word boundary to keep the other table out.
enum ClassImbalanceMethodId : int {
  CLASS_IMBALANCE_METHOD_LIST(WORKBENCH_NAME_ID) CLASS_IMBALANCE_METHOD_COUNT
};
// Several strings recur in smote_variant with other numbers: "SMOTE" is 3 here and 0 there, "ROSE"
// is 5 here and 27 there, and "ADASYN" is 6 here and 5 there. "SMOTE" is also entry 16 of
// isalgorithm, so that one text has three different indices in this header.
extern const char *const class_imbalance_method[CLASS_IMBALANCE_METHOD_COUNT];
inline constexpr int n_class_imbalance_method = CLASS_IMBALANCE_METHOD_COUNT;

// PRUS is 5, PROS 6, PRUOS 7 and PROUS 8; the last two differ only in the order of two letters.
// The compiler does not compare an id with the string beside it, so a row with the right id and
// the neighbour's text would build and print the wrong name.
enum MlClassImbalanceMethodId : int {
  ML_CLASS_IMBALANCE_METHOD_LIST(WORKBENCH_NAME_ID) ML_CLASS_IMBALANCE_METHOD_COUNT
};
// Shorter by one than class_imbalance_method, with 15 names against 16.
// CLASS_IMBALANCE_METHOD_SMOTEVARIANT, which is 15, would read just past the end of this array,
// and only "None" at 0 has the same text and number in both tables.
extern const char *const ml_class_imbalance_method[ML_CLASS_IMBALANCE_METHOD_COUNT];
inline constexpr int n_ml_class_imbalance_method = ML_CLASS_IMBALANCE_METHOD_COUNT;

// SMOTE_VARIANT_SMOTE is 0 and SMOTE_VARIANT_CLUSTER_SMOTE is 84. Most of the longer names already
// contain underscores, which pass into the ids unchanged; what the ids lose is the case, as with
// "distance_SMOTE" at 8 and "kmeans_SMOTE" at 79.
enum SmoteVariantId : int { SMOTE_VARIANT_LIST(WORKBENCH_NAME_ID) SMOTE_VARIANT_COUNT };
// Spelling differs from class_imbalance_method even where the words agree: "kmeans_SMOTE" here and
// "KMeansSMOTE" there, "SMOTE_ENN" here and "SMOTEENN" there. A name taken from one table is
// therefore not found in the other by an exact comparison.
extern const char *const smote_variant[SMOTE_VARIANT_COUNT];
// Spans all 85 rows, the plain "SMOTE" at 0 included. As the list is long, a hand-written number
// in a loop would be easy to get wrong by one; this constant and the enumerator behind it change
// with the list.
inline constexpr int n_smote_variant = SMOTE_VARIANT_COUNT;

// The values are All 0, Majority 1 and PRUS 2. "PRUS" is also entry 5 of
// ml_class_imbalance_method, a table of 15, so that id used here would read beyond the three
// slots. The two ids differ in their prefix alone.
enum PlsmoteStratId : int { PLSMOTE_STRAT_LIST(WORKBENCH_NAME_ID) PLSMOTE_STRAT_COUNT };
extern const char *const plsmote_strat[PLSMOTE_STRAT_COUNT];
inline constexpr int n_plsmote_strat = PLSMOTE_STRAT_COUNT;

// "Minority" at 4 is the beginning of "MinorityOr" at 5, and "Or" at 2 is its end, so only a
// comparison of the whole string tells the three apart. "Evolutionary" is 0 and "CompEvol" closes
// the list at 6.
enum LabelPropagationId : int { LABEL_PROPAGATION_LIST(WORKBENCH_NAME_ID) LABEL_PROPAGATION_COUNT };
extern const char *const label_propagation[LABEL_PROPAGATION_COUNT];
// Equal to 7, as are the counts of several other tables. A value that passes this check is an
// index into label_propagation and nothing more: 2 reads "Or" here and "Resubstitution" in
// estimation, which is also seven names long.
inline constexpr int n_label_propagation = LABEL_PROPAGATION_COUNT;

// The names begin with the word that the prefix already contains, which gives doubled ids such as
// ML_RESAMPLING_RESAMPLINGPERLABEL, 0, and ML_RESAMPLING_RESAMPLINGPARTIAL, 2. Shortening them
// would break the rule by which an id can be worked out from its table and its name.
enum MlResamplingId : int { ML_RESAMPLING_LIST(WORKBENCH_NAME_ID) ML_RESAMPLING_COUNT };
extern const char *const ml_resampling[ML_RESAMPLING_COUNT];
// With three names the valid indices are 0, 1 and 2. The count has the same value as
// n_implementation, whose first entry "Resampling" is the beginning of every name here, so neither
// the numbers nor a prefix of the text separates the two tables.
inline constexpr int n_ml_resampling = ML_RESAMPLING_COUNT;

// None is 0, Smooth 1, Trunc 2 and Freq 3. The short forms are the full strings, so a lookup with
// a longer word finds nothing. An index left at zero reads "None", which holds as long as that row
// stays first.
enum CompensateCiId : int { COMPENSATE_CI_LIST(WORKBENCH_NAME_ID) COMPENSATE_CI_COUNT };
extern const char *const compensate_ci[COMPENSATE_CI_COUNT];
// An int constant of value 4, usable where the language asks for a constant expression, such as a
// case label, an array bound or a static_assert. As a case label it would mark the value after
// "Freq", which is no entry of the table.
inline constexpr int n_compensate_ci = COMPENSATE_CI_COUNT;

// "Resampling" at 0 is the beginning of "ResamplingWithoutReplacement" at 2, with "Reweighting" at
// 1 between them. A prefix test for index 0 would thus also accept the text of index 2, and a test
// on the first two letters would accept all three.
enum ImplementationId : int { IMPLEMENTATION_LIST(WORKBENCH_NAME_ID) IMPLEMENTATION_COUNT };
extern const char *const implementation[IMPLEMENTATION_COUNT];
// Has the value 3. The name n_implementation refers to the array implementation above and to
// nothing about how the program is built; both are ordinary global names, so a local variable
// called implementation would hide the table inside its function.
inline constexpr int n_implementation = IMPLEMENTATION_COUNT;

// This enum and the next have prefixes where one is the start of the other, SAMPLING_ and
// SAMPLINGMETHOD_. The underscore keeps them apart. Here the rows are WithReplacement 0,
// WithoutReplacement 1, Subsample 2 and CISubsample 3.
enum SamplingId : int { SAMPLING_LIST(WORKBENCH_NAME_ID) SAMPLING_COUNT };
extern const char *const sampling[SAMPLING_COUNT];
// Easy to confuse with n_samplingmethod, and the difference matters at the edge: 3 is
// "CISubsample" in sampling but lies just past the end of samplingmethod. A check of a
// samplingmethod index against this count would let that 3 through.
inline constexpr int n_sampling = SAMPLING_COUNT;

// "None" is 0, "KMeans" 1 and "Stratified" 2. The table name is one word, so the id prefix has no
// underscore inside it; SAMPLING_METHOD_KMEANS, the form that other tables with "method" in their
// name suggest, does not exist.
enum SamplingmethodId : int { SAMPLINGMETHOD_LIST(WORKBENCH_NAME_ID) SAMPLINGMETHOD_COUNT };
extern const char *const samplingmethod[SAMPLINGMETHOD_COUNT];
inline constexpr int n_samplingmethod = SAMPLINGMETHOD_COUNT;

// An identifier may not start with a digit, and the prefix is what makes PARTITIONS_2DGRANDTOUR,
// 6, a legal name for "2DGrandTour"; LEARNER_1_NN, 9, rests on the same effect. The list ends with
// "eBagging" at 10.
enum PartitionsId : int { PARTITIONS_LIST(WORKBENCH_NAME_ID) PARTITIONS_COUNT };
// The same word is written in three ways across the header: "kMeans" at 7 here, "KMeans" at 1 in
// samplingmethod and "k-Means" at 0 in clustering. The id endings KMEANS and K_MEANS show the
// hyphen but not the case, so a text lookup needs the spelling of the right table.
extern const char *const partitions[PARTITIONS_COUNT];
// Equals 11 and so includes "eBagging" at 10, a string that is also entry 1 of
// ml_ensemble_methods. Index 10 is valid here and far outside that table of three.
inline constexpr int n_partitions = PARTITIONS_COUNT;

// "NoDataPartition" is 0, "RandomPartition" 1 and "Clustering" 2. MLPARTITION_CLUSTERING is an id
// of this table, while CLUSTERING_ is the prefix of the next one, so a search for CLUSTERING finds
// both and only the start of the identifier decides.
enum MlpartitionId : int { MLPARTITION_LIST(WORKBENCH_NAME_ID) MLPARTITION_COUNT };
extern const char *const mlpartition[MLPARTITION_COUNT];
inline constexpr int n_mlpartition = MLPARTITION_COUNT;

// "k-Means" at 0 is contained in "Bisecting-k-Means" at 1 and "Balanced-k-Means" at 2, so a search
// for a part of the text would find three entries. The three linkage names follow at 3 to 5 and
// "Ward" at 6.
enum ClusteringId : int { CLUSTERING_LIST(WORKBENCH_NAME_ID) CLUSTERING_COUNT };
extern const char *const clustering[CLUSTERING_COUNT];
// Seven names, 0 to 6. The groups inside the table, such as the linkage names at 3 to 5, are
// marked by nothing but row order; a test like i >= 3 && i <= 5 would need an edit after an
// insertion, while comparisons with the ids would not.
inline constexpr int n_clustering = CLUSTERING_COUNT;

// The "NONE" row is last, at 2, and not first as in the tables that spell it "None". An index left
// at zero reads "FAYYAD" here. Code that means the NONE entry should compare with
// DISCRETIZER_NONE: the form n_discretizer - 1 would point at another name once a row was
// appended.
enum DiscretizerId : int { DISCRETIZER_LIST(WORKBENCH_NAME_ID) DISCRETIZER_COUNT };
// The string is "NONE" in capitals, whereas samplingmethod, compensate_ci and others have "None".
// A shared helper that recognised the entry by its text would need to ignore case; by position it
// cannot work at all, since the row stands at the other end.
extern const char *const discretizer[DISCRETIZER_COUNT];
inline constexpr int n_discretizer = DISCRETIZER_COUNT;

// EWD is 0, EFD 1, PKID 2, WPKID 3 and FANDI 4. "WPKID" is also entry 1 of discretizer, so
// DISCRETIZER_WPKID used on this table would read "EFD". "PKID" is the end of "WPKID", which rules
// out a search by part of the text.
enum NbcintervalId : int { NBCINTERVAL_LIST(WORKBENCH_NAME_ID) NBCINTERVAL_COUNT };
extern const char *const nbcinterval[NBCINTERVAL_COUNT];
// At 5 it exceeds the 3 of n_discretizer, so indices 3 and 4, "WPKID" and "FANDI", have no
// counterpart in that table although the two share a name.
inline constexpr int n_nbcinterval = NBCINTERVAL_COUNT;

// "Euclidean" is 0 and "Cosine" 1, with no entry for an unset value. The table is named in the
// plural, and so are DISTANCES_COUNT and the ids; the singular std::distance is a different name
// and does not conflict with the array.
enum DistancesId : int { DISTANCES_LIST(WORKBENCH_NAME_ID) DISTANCES_COUNT };
extern const char *const distances[DISTANCES_COUNT];
inline constexpr int n_distances = DISTANCES_COUNT;

// Accuracy is 0, Gini 1, GainRatio 2 and InformationGain 3. "Accuracy" is also entry 0 of
// performance, so for index 0 a swap of the two tables would go unnoticed, while for 1 it would
// turn "Gini" into "GMean".
enum SplitMeasureId : int { SPLIT_MEASURE_LIST(WORKBENCH_NAME_ID) SPLIT_MEASURE_COUNT };
extern const char *const split_measure[SPLIT_MEASURE_COUNT];
// Four names, with "InformationGain" at 3 as the last. The count has no link to the entries called
// DT(...) in learner: those are rows of their own, and a new measure in this list adds no row
// there.
inline constexpr int n_split_measure = SPLIT_MEASURE_COUNT;

// Small is 0, Medium 1 and Large 2, so the ids rise with the size and a comparison such as id <
// DL_SIZE_LARGE follows the meaning of the words. That holds by row order alone: a further size
// would have to go in its place in the order, which moves the ids after it.
enum DlSizeId : int { DL_SIZE_LIST(WORKBENCH_NAME_ID) DL_SIZE_COUNT };
extern const char *const dl_size[DL_SIZE_COUNT];
// Equal to 3. Since the ids rise from 0 without gaps, the largest entry is n_dl_size - 1 for as
// long as "Large" stays the last row; the id DL_SIZE_LARGE says the same without depending on the
// order.
inline constexpr int n_dl_size = DL_SIZE_COUNT;

// The names are single letters, so the ids PS_STRATEGY_A, 0, and PS_STRATEGY_B, 1, rely on the
// prefix to be usable at global scope; a bare A or B would collide with almost any short name,
// such as a template parameter or a matrix.
enum PsStrategyId : int { PS_STRATEGY_LIST(WORKBENCH_NAME_ID) PS_STRATEGY_COUNT };
// The entries are strings of one letter, "A" and "B", and not characters. A comparison with 'A'
// needs the first character of the entry, ps_strategy[0][0], because the entry itself is a
// pointer.
extern const char *const ps_strategy[PS_STRATEGY_COUNT];
inline constexpr int n_ps_strategy = PS_STRATEGY_COUNT;

// Six rows, from "Evolutionary" at 0 to "LAMLksNNEvolutionary" at 5. The first name is the end of
// the last, and "DifferentialEvolution" at 4 shares its first letters with neither, so again the
// whole string is the key.
enum MlKperlabelMethodId : int {
  ML_KPERLABEL_METHOD_LIST(WORKBENCH_NAME_ID) ML_KPERLABEL_METHOD_COUNT
};
// "Evolutionary" is entry 0 both here and in label_propagation. That agreement ends at the next
// row, where this table has "SingleLabel" and the other "And", so code that worked with the wrong
// table would look right for the first choice only.
extern const char *const ml_kperlabel_method[ML_KPERLABEL_METHOD_COUNT];
inline constexpr int n_ml_kperlabel_method = ML_KPERLABEL_METHOD_COUNT;

// The names that begin with F1 are not adjacent: F1Macro is 10, F1 is 12 and F1Micro is 14, with
// "CC" and "CEN" between them. A range test therefore cannot pick out the group. "Accuracy" is 0
// and "MCC" closes the list at 15.
enum PerformanceId : int { PERFORMANCE_LIST(WORKBENCH_NAME_ID) PERFORMANCE_COUNT };
// Short names recur elsewhere: "CC" is 11 here and 2 in ml_method, and "MCC" is 15 here and 18 in
// ml_ext_method. The ids PERFORMANCE_CC and ML_CC differ, so in code the compiler helps; in
// printed text only the context does.
extern const char *const performance[PERFORMANCE_COUNT];
// Equals 16 and counts names, so "Accuracy" and "AverageAccuracy" at 8 are two of them. Anything
// kept per performance name in an array of this size has to be filled for a new row as well;
// elements missing from its initialiser become zero without a message.
inline constexpr int n_performance = PERFORMANCE_COUNT;

// "WeightedLinear" is 0 and "RegressionTree" 1. The enum, the array and REGRESSOR_COUNT use the
// singular, which matters when the name of one is worked out from another, because the n_ count
// two lines down does not follow it.
enum RegressorId : int { REGRESSOR_LIST(WORKBENCH_NAME_ID) REGRESSOR_COUNT };
extern const char *const regressor[REGRESSOR_COUNT];
inline constexpr int n_regressors = REGRESSOR_COUNT;

// The ids start with the short TRANSFER_, while the list, the array and the count say
// TRANSFER_FUNCTIONS. The count is therefore TRANSFER_FUNCTIONS_COUNT, and the id of "Log" is
// TRANSFER_LOG, 0, not TRANSFER_FUNCTIONS_LOG. "Linear" is last at 3.
enum TransferFunctionsId : int {
  TRANSFER_FUNCTIONS_LIST(WORKBENCH_NAME_ID) TRANSFER_FUNCTIONS_COUNT
};
// Holds the short names "Log", "HypTan", "Sin" and "Linear", not functions: the entries are text
// and cannot be called. The link from a name to a calculation has to be made by code that switches
// on the id.
extern const char *const transfer_functions[TRANSFER_FUNCTIONS_COUNT];
inline constexpr int n_transfer_functions = TRANSFER_FUNCTIONS_COUNT;

// Here too the ids have a shorter prefix than the count: UNDERSAMPLING_RANDOM is 0 and
// UNDERSAMPLING_CLUSTER_BASED is 1, next to UNDERSAMPLING_METHODS_COUNT. The blank in "Cluster
// based" becomes the underscore.
enum UndersamplingMethodsId : int {
  UNDERSAMPLING_METHODS_LIST(WORKBENCH_NAME_ID) UNDERSAMPLING_METHODS_COUNT
};
// "Random" is entry 0 here and in partitions as well, but written "RANDOM" in isalgorithm at 8 and
// fsalgorithm at 7. An exact comparison keeps the two spellings apart.
extern const char *const undersampling_methods[UNDERSAMPLING_METHODS_COUNT];
// Equal to 2. It counts this small table and is unrelated to the "Undersampling" rows of
// isalgorithm, 18, and class_imbalance_method, 2; the second of these is a number that would be
// just out of range here.
inline constexpr int n_undersampling_methods = UNDERSAMPLING_METHODS_COUNT;

// Limits of one option each to the first names of a table.
inline constexpr int n_base_classifier = 24;     // "Multi-classifier base learner"
// Lets the indices 0 to 62 through: the last name inside is "CRAZYEDT" and the first one outside
// is "Bagging" at 63. The limit is a row position, so a row inserted before 63 would push
// "CRAZYEDT" out without any change on this line, and a new method meant as a base method has to
// go in before that point with the number raised.
inline constexpr int n_ml_base_classifier = 63;  // "ML base classifier"
// A count that has no table of its own.
inline constexpr int n_selection = 7;

// These asserts pin the length of each list at compile time, so a row lost or added by accident
// stops the build. They see only the number of rows: two rows swapped, a name misspelt or an id
// paired with the wrong string pass unnoticed. The last valid index is always one less than the
// figure, here 112.
static_assert(LEARNER_COUNT == 113, "learner holds 113 names");
// The figure 68 stands again in the joint assert on n_mlmethod near the end, and the 113 of
// learner likewise. A new method therefore means a row in the list and two edited numbers, or the
// build stops at whichever was forgotten.
static_assert(ML_METHOD_COUNT == 68, "ml_method holds 68 names");
// Guards the longest list of the header. A row missing from it would otherwise show only as a
// shift: each later name would take the index before its own, and a number kept elsewhere would
// read the neighbour's name.
static_assert(EXTERNAL_COUNT == 369, "external holds 369 names");
static_assert(ML_EXT_METHOD_COUNT == 59, "ml_ext_method holds 59 names");
// The message is plain text and is not derived from the condition. When the length changes, the 9
// has to be corrected in both places; a stale message would do no harm to the check but would
// misinform whoever meets it next.
static_assert(ML_EXT_BASE_METHOD_COUNT == 9, "ml_ext_base_method holds 9 names");
static_assert(ENSEMBLES_COUNT == 31, "ensembles holds 31 names");
static_assert(ML_ENSEMBLE_METHODS_COUNT == 3, "ml_ensemble_methods holds 3 names");
static_assert(SEMI_SUPERVISED_ML_METHOD_COUNT == 2, "semi_supervised_ml_method holds 2 names");
// An id declared twice is refused by the enum before this check matters. What the assert adds is
// the other case, a row that was dropped or a row that came in with a fresh id, since either of
// them would compile.
static_assert(ISALGORITHM_COUNT == 28, "isalgorithm holds 28 names");
static_assert(FSALGORITHM_COUNT == 29, "fsalgorithm holds 29 names");
// 18 counts "Simba" and "iSimba" as two rows. Equal endings in fsalgorithm, such as RFE, do not
// enter: each list is counted by its own enum, starting again from 0.
static_assert(FRALGORITHM_COUNT == 18, "fralgorithm holds 18 names");
static_assert(ISFSALGORITHM_COUNT == 7, "isfsalgorithm holds 7 names");
static_assert(ML_INSTANCE_SELECTION_COUNT == 5, "ml_instance_selection holds 5 names");
static_assert(ML_FEATURE_SELECTION_COUNT == 2, "ml_feature_selection holds 2 names");
static_assert(SEARCH_COUNT == 5, "search holds 5 names");
static_assert(SUBSET_COMBINATION_COUNT == 4, "subset_combination holds 4 names");
// Seven is the length of the array and not the selectable range, which the joint assert below
// holds at 4. A list cut to three rows would fail here first, before n_subset_evaluation could
// admit an index behind the last name.
static_assert(SUBSET_EVALUATION_COUNT == 7, "subset_evaluation holds 7 names");
// The same figure as the line above, but checked on its own. The two parallel lists are not
// compared with each other, so a row added to one and a row removed from the other would be
// reported as two separate failures, and a different order not at all.
static_assert(FEATURE_SUBSET_EVALUATION_COUNT == 7, "feature_subset_evaluation holds 7 names");
static_assert(EVOLUTIONARY_SCHEME_COUNT == 4, "evolutionary_scheme holds 4 names");
static_assert(PROXIMITY_COUNT == 2, "proximity holds 2 names");
static_assert(VOTES_RECORDING_COUNT == 4, "votes_recording holds 4 names");
static_assert(MERGE_METHOD_COUNT == 4, "merge_method holds 4 names");
// The repeated name counts twice: nine rows hold eight different strings. Taking the row at 7 out
// would make the length 8 and move "Nearest Neighbor Enemy Distance" from 8 to 7, where
// n_margin_method, still 8, would make it selectable. The assert forces a look at that constant.
static_assert(MARGIN_METHOD_COUNT == 9, "margin_method holds 9 names");
static_assert(ESTIMATION_COUNT == 7, "estimation holds 7 names");
static_assert(CLASS_IMBALANCE_METHOD_COUNT == 16, "class_imbalance_method holds 16 names");
static_assert(ML_CLASS_IMBALANCE_METHOD_COUNT == 15, "ml_class_imbalance_method holds 15 names");
// Each row of a list but the last ends in a backslash. If one is lost, the macro ends there and
// the rest stands as loose text, which fails by itself; a whole row lost together with its
// backslash leaves a correct macro, and this figure is what reveals it.
static_assert(SMOTE_VARIANT_COUNT == 85, "smote_variant holds 85 names");
static_assert(PLSMOTE_STRAT_COUNT == 3, "plsmote_strat holds 3 names");
static_assert(LABEL_PROPAGATION_COUNT == 7, "label_propagation holds 7 names");
static_assert(ML_RESAMPLING_COUNT == 3, "ml_resampling holds 3 names");
static_assert(COMPENSATE_CI_COUNT == 4, "compensate_ci holds 4 names");
static_assert(IMPLEMENTATION_COUNT == 3, "implementation holds 3 names");
static_assert(SAMPLING_COUNT == 4, "sampling holds 4 names");
static_assert(SAMPLINGMETHOD_COUNT == 3, "samplingmethod holds 3 names");
static_assert(PARTITIONS_COUNT == 11, "partitions holds 11 names");
static_assert(MLPARTITION_COUNT == 3, "mlpartition holds 3 names");
static_assert(CLUSTERING_COUNT == 7, "clustering holds 7 names");
// The three include "NONE", which is an ordinary row. Tables differ in whether they have such an
// entry, so the figure here says how many indices are valid and not how many discretizers there
// are.
static_assert(DISCRETIZER_COUNT == 3, "discretizer holds 3 names");
static_assert(NBCINTERVAL_COUNT == 5, "nbcinterval holds 5 names");
static_assert(DISTANCES_COUNT == 2, "distances holds 2 names");
static_assert(SPLIT_MEASURE_COUNT == 4, "split_measure holds 4 names");
static_assert(DL_SIZE_COUNT == 3, "dl_size holds 3 names");
static_assert(PS_STRATEGY_COUNT == 2, "ps_strategy holds 2 names");
static_assert(ML_KPERLABEL_METHOD_COUNT == 6, "ml_kperlabel_method holds 6 names");
// Confirms that 0 to 15 are the valid indices. As with the other lists, appending is the mildest
// change: it needs a new figure here and leaves the existing sixteen numbers as they were.
static_assert(PERFORMANCE_COUNT == 16, "performance holds 16 names");
static_assert(REGRESSOR_COUNT == 2, "regressor holds 2 names");
static_assert(TRANSFER_FUNCTIONS_COUNT == 4, "transfer_functions holds 4 names");
// Checks the enumerator with its long name, UNDERSAMPLING_METHODS_COUNT, since the ids of this
// table offer no UNDERSAMPLING_COUNT. The n_ count follows from the same enumerator and needs no
// check of its own.
static_assert(UNDERSAMPLING_METHODS_COUNT == 2, "undersampling_methods holds 2 names");
// Two of these four counts follow their lists through enumerators; the 8 and the 4 are numbers
// written by hand. Repeating them here means that a changed limit has to be changed in two places,
// so a narrowed range cannot widen by a slip of one edit.
static_assert(n_classifier == 113 && n_mlmethod == 68 && n_margin_method == 8 &&
                  n_subset_evaluation == 4,
              "counts of the name tables");
// Checks 24 < 113 and 63 < 68, so an index below either limit is also a valid index of its table
// and the name lookup stays inside the array. The values themselves are not fixed here. With 24
// the learners let through are "SVM" at 0 to "FCNNSVM" at 23, and "OVO" at 24 is the first one
// left out.
static_assert(n_base_classifier < n_classifier && n_ml_base_classifier < n_mlmethod,
              "the base-learner limits lie inside their tables");
