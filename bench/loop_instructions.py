import re,sys
dis=open(sys.argv[1]).read().split('\n')
want=sys.argv[2]
funcs={};cur=None
for line in dis:
    m=re.match(r'^([0-9a-f]+) <(.*)>:$',line)
    if m: cur=m.group(2); funcs[cur]=[]; continue
    m=re.match(r'^\s+([0-9a-f]+):\t(\S+)\s*(.*)$',line)
    if m and cur: funcs[cur].append((int(m.group(1),16),m.group(2),m.group(3)))
for name,ins in funcs.items():
    if want not in name: continue
    addrs=[a for a,_,_ in ins]
    loops=[]
    for a,mn,ops in ins:
        if mn.startswith('b') and mn not in ('bl','blr','br'):
            m=re.search(r'\b([0-9a-f]+) <',ops)
            if m:
                t=int(m.group(1),16)
                if t<=a and t>=addrs[0]:
                    body=[x for x in ins if t<=x[0]<=a]
                    loops.append((len(body),hex(t),hex(a),sum(1 for x in body if x[1] in('fmul','fadd')),sum(1 for x in body if x[1].startswith('ld') or x[1].startswith('st'))))
    print(name[:90]); 
    for l in sorted(loops,reverse=True)[:4]: print('   loop',l)
