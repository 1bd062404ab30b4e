#!/usr/bin/env bash
# Draws requests per second by server threads from the table bench_server.sh
# writes ("threads healthz snapshot merge" a line).
#   plot_threads.sh THREADS_DAT OUTPUT_PNG CONNECTIONS
set -euo pipefail
data=$1
png=$2
connections=$3
gnuplot <<PLOT
set terminal pngcairo size 800,480 noenhanced
set output "$png"
set title "recipientd requests per second by server threads (wrk, ${connections} connections, loopback)"
set xlabel "--threads"
set ylabel "requests per second"
set key top left
set grid
set logscale x 2
set xrange [0.8:10]
set xtics (1, 2, 4, 8)
set yrange [0:*]
plot "$data" using 1:2 with linespoints title "GET /healthz", \
     "" using 1:3 with linespoints title "GET /v1/recipients/{login}", \
     "" using 1:4 with linespoints title "POST /v1/merges"
PLOT
