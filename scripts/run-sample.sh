#!/usr/bin/env bash
# The quick start: installs what is missing, builds the release preset, then
# lists samples/sample.db with the host program and extracts it into out/sample/.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release -j"$(job_count)"
# The build tree keeps the plug-in apart from the program: name it.
host=(build/release/tools/quarvel-host --plugin build/release/plugin/quarvel.wcx)
"${host[@]}" list samples/sample.db
"${host[@]}" extract samples/sample.db -C out/sample
