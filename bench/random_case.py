#!/usr/bin/env python3
"""Writes one random small input set (c.tsv, d.tsv, t.txt) into a folder, for
bench/differential.sh: zero-cell samples, WBCs, quoted and group-less colours,
colours with "/", extra count pairs, k > r, rates of 0 and 1, non-binary trees,
extra fields and tokens, CR LF line ends, up to 120 trees.
    random_case.py SEED FOLDER"""
import random, sys, os
seed=int(sys.argv[1]); out=sys.argv[2]
R=random.Random(seed)
S=R.randint(1,7)
cols=["red","blue","gray93","ghostwhite","\"red\"","Red","green","/x/y"]
samples=[]
for s in range(S):
    c=R.choice([0,1,1,2,3,4]) if s>0 else R.choice([1,2,3])
    w=R.choice([0,0,0,1,5])
    col=R.choice(cols)
    samples.append((c,w,col))
m=sum(max(c,0) for c,_,_ in samples)
if m<2:
    samples.append((2,0,"red")); S+=1; m+=2
n=R.randint(1,30)
eol="\r\n" if R.random()<0.2 else "\n"
rows=[]
for i in range(n):
    f=["c%d"%R.randint(1,3),str(R.randint(1,10**6)),"A","C"]
    for s in range(S+R.choice([0,0,1])):
        r=R.choice([0,R.randint(0,60),R.randint(0,400)])
        k=R.randint(0,r) if r>0 else 0
        if R.random()<0.03: k=r+R.randint(1,3)
        f+= [str(r),str(k)]
    rows.append("\t".join(f))
open(os.path.join(out,"c.tsv"),"w",newline="").write(eol.join(rows)+eol)
d=[]
for idx,(c,w,col) in enumerate(samples):
    d.append("\t".join(["S%d"%idx,str(c),"x",str(w),'n%d [style=filled,label="S%d",fillcolor=%s,image="i.png"]'%(idx,idx,col)]))
open(os.path.join(out,"d.tsv"),"w",newline="").write(eol.join(d)+eol)
def tree():
    nodes=list(range(m)); inner=list(range(m,2*m-2)); R.shuffle(inner); par=[0]*(2*m-2)
    while len(nodes)>2:
        a,b=R.sample(nodes,2); nodes.remove(a); nodes.remove(b); p=inner.pop(); par[a]=p; par[b]=p; nodes.append(p)
    par[nodes[0]]=2*m-2; par[nodes[1]]=2*m-2
    if m>=4 and R.random()<0.1:
        # make a node with three children: move a leaf under another inner node (keeps acyclic)
        par[0]=par[1] if par[1]!=2*m-2 else par[0]
    return par
T=R.randint(0,120)
lines=[]
rates=[(R.choice(["0.01","0","0.3","1"]),R.choice(["0.2","0","0.05","1"]),R.choice(["2.3","0","-1","5"])) for _ in range(3)]
for t in range(T):
    e,dd,om=R.choice(rates)
    toks=" ".join(map(str,tree()))
    extra=""
    if R.random()<0.05: extra="\textra"
    if R.random()<0.05: toks+=" %d"%(2*m-2)
    lines.append("\t".join(["t%d"%t,e,dd,om,toks])+extra)
open(os.path.join(out,"t.txt"),"w",newline="").write(eol.join(lines)+(eol if lines else ""))
