[MULTILABEL, DENSE]
$ 2
$ 3
$ 4
0.5 1 0 [ 1 0 0 1 ]
1 2 3 [ 0 1 0 0 ]
