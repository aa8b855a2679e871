[MULTILABEL, SPARSE]
$ 3
$ 3
$ 2
1:0.5 3:2 [ 1 0 ]
[ 0 0 ]
2:0x1 [ 0 1 ]
