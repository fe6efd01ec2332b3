# One room scenario over time: ERLE (100 ms far-end-only windows) and the near end kept (its
# least-squares gain within the output, 100 ms windows where it talks), ours against speexdsp.
#   gnuplot -e "file='OUT/echo/erle-NAME.tsv'; name='NAME'; output='echo-room-near.png'" echo-room-near-plot.gp
# Shaded: the near end alone (8–10 s) and double talk (10–13 s); dashed red line: path change.
set terminal pngcairo size 1400,800 font ",9"
set output output
set multiplot layout 2,1 title sprintf("%s over time: ours against speexdsp", name)
set grid
set key top right
set xrange [0:24]
set object 1 rect from 8,graph 0 to 10,graph 1 fc rgb "#e4f0e4" fs solid noborder behind
set object 2 rect from 10,graph 0 to 13,graph 1 fc rgb "#eeeeee" fs solid noborder behind
if (strstrt(name, "-change") > 0) {
  set arrow from 18,graph 0 to 18,graph 1 nohead dt 2 lw 2 lc rgb "#b00000"
}
set ylabel "ERLE (dB)"
set yrange [-5:80]
plot file using 1:($3 > 80 ? 80 : $3) with lines lw 1.2 lc rgb "#d62728" title "speexdsp", \
     file using 1:($2 > 80 ? 80 : $2) with lines lw 1.2 lc rgb "#1f77b4" title "ours", \
     25 with lines dt 2 lc rgb "#555555" title "25 dB"
set ylabel "near end kept (dB)"
set yrange [-30:5]
set xlabel "time (s)"
plot file using 1:5 with linespoints pt 7 ps 0.6 lc rgb "#d62728" title "speexdsp", \
     file using 1:4 with linespoints pt 7 ps 0.6 lc rgb "#1f77b4" title "ours", \
     -3 with lines dt 2 lc rgb "#555555" title "-3 dB"
unset multiplot
