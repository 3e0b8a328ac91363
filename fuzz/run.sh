#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp) with clang++ in build-fuzz/
# and runs each for SECONDS (default 60) from its committed seeds in
# fuzz/corpus/<target>/; new inputs go to a scratch directory, so the
# committed corpus stays as it is. A finding ends the script with status 1 and
# leaves its input in build-fuzz/findings/.
#
#   fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKO_FUZZ=ON -DBUILD_TESTING=OFF \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzz -j2 >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
	for source in fuzz/*_fuzz.cpp; do
		name=$(basename "$source" .cpp)
		targets+=("${name%_fuzz}")
	done
fi

mkdir -p build-fuzz/findings
status=0
for target in "${targets[@]}"; do
	scratch=$(mktemp -d)
	echo "== fuzz_${target}: ${seconds} s"
	if ! build-fuzz/"${target}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
		-artifact_prefix="build-fuzz/findings/${target}-" "$scratch" "fuzz/corpus/${target}" \
		>"build-fuzz/${target}.log" 2>&1; then
		status=1
		tail -n 40 "build-fuzz/${target}.log"
	fi
	grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "build-fuzz/${target}.log" || true
	rm -rf "$scratch"
done
exit $status
