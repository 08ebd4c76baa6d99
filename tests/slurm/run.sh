#!/bin/sh
# Runs examples/workflow on a one-machine SLURM cluster through its profile
# (examples/workflow/slurm), as README's "On a cluster" shows, and checks that
# the matrix and summaries equal those of one --samples run and that every
# sample was a job of the scheduler (its job completion log).
# The cluster: munged with a key made for the run, slurmctld and slurmd on
# this machine with a slurm.conf written here (this machine's CPUs and memory,
# free ports), all below one temporary folder; every daemon is stopped and
# the folder removed at the end, also when a step fails, and each daemon
# lives at most as long as the test may. Needs root (exit 77: skipped).
#   run.sh SOURCE_DIR BUILT_TOOL
set -eu
src=$1 tool=$2
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "a SLURM cluster of its own needs root"
for program in munged slurmctld slurmd sbatch squeue sinfo snakemake python3; do
  command -v "$program" >/dev/null || skip "$program is not installed (sh scripts/setup.sh)"
done
limit=900  # seconds: no daemon outlives this, nor the workflow

tmp=$(mktemp -d)
pids=""
cleanup() {
  # Jobs first: a job's step runs apart from slurmd and would outlive it.
  if [ "${SLURM_CONF:-}" = "$tmp/slurm.conf" ] && [ -n "$pids" ]; then
    timeout 10 scancel --full --user=root 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      [ -z "$(timeout 5 squeue -h 2>/dev/null)" ] && break
      sleep 1
    done
  fi
  # Each is a timeout process leading its own process group: the group goes.
  for pid in $pids; do kill -TERM "-$pid" 2>/dev/null || true; done
  for pid in $pids; do
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "-$pid" 2>/dev/null || break; sleep 0.5; done
    kill -KILL "-$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() {
  echo "FAILED: $*" >&2
  for log in "$tmp"/*.log; do [ -f "$log" ] && { echo "--- $log" >&2; tail -20 "$log" >&2; }; done
  exit 1
}
# start NAME COMMAND...: runs a daemon in the foreground, in the background.
start() {
  name=$1; shift
  timeout "$limit" "$@" >"$tmp/$name.out" 2>&1 &
  pids="$pids $!"
}
# wait_for SECONDS WHAT COMMAND...: until COMMAND succeeds.
wait_for() {
  seconds=$1 what=$2; shift 2
  end=$(($(date +%s) + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$end" ] || fail "$what within $seconds s"
    sleep 0.5
  done
}

echo "== munge"
mkdir -m 700 "$tmp/munge"
dd if=/dev/urandom of="$tmp/munge/key" bs=1024 count=1 2>/dev/null
chmod 400 "$tmp/munge/key"
start munged munged --foreground --force --key-file="$tmp/munge/key" --socket="$tmp/munge/socket" \
  --pid-file="$tmp/munge/pid" --log-file="$tmp/munged.log" --seed-file="$tmp/munge/seed"
wait_for 20 "munged answering" sh -c "munge -S '$tmp/munge/socket' -n | unmunge -S '$tmp/munge/socket'"

echo "== slurm.conf"
host=$(hostname -s)
# This machine as slurmd sees it (CPUs, sockets, cores, memory).
node=$(slurmd -C | sed -n 's/^NodeName=[^ ]* //p')
ports=$(python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')
# shellcheck disable=SC2086
set -- $ports
mkdir "$tmp/state" "$tmp/spool"
export SLURM_CONF="$tmp/slurm.conf"
cat >"$SLURM_CONF" <<CONF
ClusterName=tarnlocus-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$1
SlurmdPort=$2
AuthType=auth/munge
AuthInfo=socket=$tmp/munge/socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$tmp/jobcomp.txt
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
MpiDefault=none
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 $node State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF

echo "== slurmctld, slurmd"
start slurmctld slurmctld -D -i -f "$SLURM_CONF"
start slurmd slurmd -D -f "$SLURM_CONF" -N "$host"
wait_for 60 "the node idle" sh -c 'sinfo -h -o %T | grep -qx idle'
sinfo

echo "== the workflow through the profile"
mkdir "$tmp/repo" "$tmp/repo/build" "$tmp/repo/build/tool"
cp -R "$src/examples" "$tmp/repo/examples"
ln -s "$tool" "$tmp/repo/build/tool/tarnlocus"
workflow="$tmp/repo/examples/workflow"
rm -rf "$workflow/results" "$workflow/.snakemake" "$workflow/logs"
cd "$workflow"
started=$(date +%s%N)
# In the background, so that an interrupt stops it (it cancels its jobs) at once.
timeout "$limit" snakemake --profile slurm >"$tmp/snakemake.log" 2>&1 &
workflow_pid=$!
pids="$workflow_pid $pids"
status=0
wait "$workflow_pid" || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/snakemake.log" >&2; fail "snakemake --profile slurm"; }
ended=$(date +%s%N)
echo "workflow on SLURM: $(((ended - started) / 1000000)) ms"

echo "== the results against --samples"
"$tool" -r ../genes.bed -v ../coverage.txt --samples samples.tsv --out-dir together >/dev/null
for f in matrix.tsv summary.tsv summary_mqc.tsv summary_table_mqc.tsv; do
  cmp "results/$f" "together/$f" || fail "results/$f differs from --samples"
done

echo "== the scheduler's job completion log"
samples=$(grep -vc '^#' samples.tsv)
threads=$(sed -n 's/^threads: *//p' config.yaml)
cut -d" " -f1-9,12 "$tmp/jobcomp.txt"
jobs=$(grep -c 'Name=tarnlocus-count ' "$tmp/jobcomp.txt" || true)
[ "$jobs" -eq "$samples" ] || fail "$jobs count jobs in the completion log, not $samples"
done_jobs=$(grep 'Name=tarnlocus-count ' "$tmp/jobcomp.txt" | grep 'JobState=COMPLETED' |
  grep -c "ProcCnt=$threads " || true)
[ "$done_jobs" -eq "$samples" ] || fail "not every count job completed with $threads CPUs"
# The matrix job is local: it ran on the submit host, not as a job.
! grep -q 'Name=tarnlocus-matrix ' "$tmp/jobcomp.txt" || fail "the matrix job went to the scheduler"
echo "workflow ran on SLURM: $samples jobs of $threads CPUs; matrix and summaries as --samples"
