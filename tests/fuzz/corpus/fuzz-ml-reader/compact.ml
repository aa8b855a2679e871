[MULTILABEL, SPARSE, compact]
$ 2
$ 5
$ 4
1:0.5 3:2 [ 1 4 ]
[ 2 ]
