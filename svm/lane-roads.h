// The SVM's vector routines are built twice: eight lanes on processors with
// 512-bit vectors, and clones of four lanes for the others, chosen at run time.
#ifndef SVM_LANE_ROADS_H
#define SVM_LANE_ROADS_H

// Whether the processor has the x86-64-v4 level's 512-bit vectors (asked once).
bool CpuRunsX86_64V4();

// Defines name##Wide (Lanes<8>::name) and name##InLanes (Lanes<4>::name) with the
// parameters params, passing on args.
#define SVM_WIDE_AND_LANE_ROADS(Lanes, name, params, args)                                \
  __attribute__((target("arch=x86-64-v4"))) void name##Wide params {                       \
    Lanes<8>::name args;                                                                   \
  }                                                                                        \
  __attribute__((target_clones("arch=x86-64-v3", "default"))) void name##InLanes params {   \
    Lanes<4>::name args;                                                                   \
  }

#endif  // SVM_LANE_ROADS_H
