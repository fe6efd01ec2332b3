# ERLE over time, ours against speexdsp: one panel per scenario of a group (rate and far-end kind).
#   gnuplot -e "dir='OUT/echo'; group='48k-speech'; output='erle-48k-speech.png'" erle-plot.gp
# Gaps are windows that are not far-end-only or carry no echo; shaded bands are double talk.
# Windows whose output is digital silence have no finite ERLE; they are drawn at the 100 dB top.
set terminal pngcairo size 1800,1100 font ",9"
set output output
set multiplot layout 3,4 title sprintf("ERLE over time (100 ms windows, drawn at most 100 dB), %s: ours against speexdsp", group)
set xlabel "time (s)"
set ylabel "ERLE (dB)"
set yrange [-5:100]
set xrange [0:20]
set grid
set key top left
set object 1 rect from 9,graph 0 to 12,graph 1 fc rgb "#eeeeee" fs solid noborder behind
set object 2 rect from 15,graph 0 to 17,graph 1 fc rgb "#eeeeee" fs solid noborder behind
do for [delay in "20 60 150"] {
  do for [noise in "90 60"] {
    do for [rep in "0 ".delay] {
      file = sprintf("%s/erle-%s-d%s-n%s-rep%s.tsv", dir, group, delay, noise, rep)
      set title sprintf("delay %s ms, noise -%s dBFS, reported delay %s ms", delay, noise, rep)
      plot file using 1:($3 > 100 ? 100 : $3) with lines lw 1.5 lc rgb "#d62728" title "speexdsp", \
           file using 1:($2 > 100 ? 100 : $2) with lines lw 1.5 lc rgb "#1f77b4" title "ours", \
           10 with lines dt 2 lc rgb "#555555" title "10 dB"
    }
  }
}
unset multiplot
