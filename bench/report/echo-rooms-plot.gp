# ERLE over time in the room scenarios with a path change or clock drift, ours against speexdsp.
#   gnuplot -e "dir='OUT/echo'; names='A B'; output='erle-rooms.png'" echo-rooms-plot.gp
# Shaded: the near end alone (8–10 s) and double talk (10–13 s); dashed red line: path change.
# Windows whose output is digital silence have no finite ERLE; they are drawn at the 80 dB top.
set terminal pngcairo size 1800,1100 font ",9"
set output output
n = words(names)
set multiplot layout n,1 title "ERLE over time (100 ms windows), room scenarios: ours against speexdsp"
set ylabel "ERLE (dB)"
set yrange [-5:80]
set grid
set key top right
set object 1 rect from 8,graph 0 to 10,graph 1 fc rgb "#e4f0e4" fs solid noborder behind
set object 2 rect from 10,graph 0 to 13,graph 1 fc rgb "#eeeeee" fs solid noborder behind
do for [i = 1:n] {
  name = word(names, i)
  file = sprintf("%s/erle-%s.tsv", dir, name)
  unset arrow
  if (strstrt(name, "-change") > 0) {
    set arrow from 18,graph 0 to 18,graph 1 nohead dt 2 lw 2 lc rgb "#b00000"
  }
  if (i == n) { set xlabel "time (s)" } else { unset xlabel }
  set title name
  plot file using 1:($3 > 80 ? 80 : $3) with lines lw 1.2 lc rgb "#d62728" title "speexdsp", \
       file using 1:($2 > 80 ? 80 : $2) with lines lw 1.2 lc rgb "#1f77b4" title "ours", \
       20 with lines dt 2 lc rgb "#555555" title "20 dB"
}
unset multiplot
