# Seconds to the lowest eigenvalues per problem and solver, from the
# benchmark's .dat file: gnuplot -e "data='bench/results.dat'; out='bench/results.png'" bench/plot.gp
set terminal pngcairo size 1100,520 noenhanced
set output out
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set logscale y
set yrange [0.01:*]
set ylabel "seconds (log scale)"
set title "Time to the 2 and 7 lowest eigenvalues at 1e-10 (no bar: not finished or not run)"
set bmargin 6
set xtics rotate by -30
set key top left
set grid ytics
plot data using ($2 > 0 ? $2 : 1/0):xtic(1) title "varnel fast", \
     '' using ($3 > 0 ? $3 : 1/0) title "varnel standard", \
     '' using ($4 > 0 ? $4 : 1/0) title "ARPACK", \
     '' using ($5 > 0 ? $5 : 1/0) title "Spectra"
