# ERLE and the near end kept over time in the real-time runs, one panel per sound server.
#   gnuplot -e "files='A.tsv B.tsv'; titles='pulseaudio pipewire'; output='echo-realtime.png'" echo-realtime-plot.gp
# ERLE: 100 ms far-end-only windows (left axis); near end kept: least-squares gain of the played
# near end in the cleaned output over 500 ms windows (points, right axis). Shaded: the near end
# alone (12–15 s) and double talk (18–22 s).
set terminal pngcairo size 1400,800 font ",9"
set output output
n = words(files)
set multiplot layout n,1 title "Echo cancellation in real time (CaptureJoiner and the addon on a private sound server)"
set ylabel "ERLE (dB)"
set yrange [-5:80]
set y2label "near end kept (dB)"
set y2range [-30:5]
set y2tics
set ytics nomirror
set xrange [0:30]
set grid
set key top right
set object 1 rect from 12,graph 0 to 15,graph 1 fc rgb "#e4f0e4" fs solid noborder behind
set object 2 rect from 18,graph 0 to 22,graph 1 fc rgb "#eeeeee" fs solid noborder behind
do for [i = 1:n] {
  if (i == n) { set xlabel "time (s)" } else { unset xlabel }
  set title word(titles, i)
  plot word(files, i) using 1:($2 > 80 ? 80 : $2) with lines lw 1.2 lc rgb "#1f77b4" title "ERLE", \
       word(files, i) using 1:3 axes x1y2 with linespoints pt 7 ps 0.8 lc rgb "#2ca02c" title "near end kept", \
       30 with lines dt 2 lc rgb "#555555" title "30 dB", \
       -3 axes x1y2 with lines dt 3 lc rgb "#2ca02c" title "-3 dB"
}
unset multiplot
