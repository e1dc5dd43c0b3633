#!/usr/bin/env bash
# Everything CI runs: build, start the test servers, unit tests (ctest),
# black-box tests (pytest), one summary line. Exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

scripts/setup.sh || { echo "test: setup failed"; exit 1; }

work=$(mktemp -d /tmp/talora-test.XXXXXX)
chmod 755 "$work"
cleanup() {
  [[ -x scripts/test_servers.sh ]] && scripts/test_servers.sh stop "$work" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

if [[ -x scripts/test_servers.sh ]]; then
  if scripts/test_servers.sh start "$work"; then
    export TALORA_TEST_ENV="$work/env.sh"
  else
    echo "test: the test servers did not start"
    exit 1
  fi
fi

ctest --test-dir build --output-on-failure -j2 --timeout 300 >"$work/ctest.log" 2>&1
unit_status=$?
unit_line=$(grep -E 'tests passed|tests failed' "$work/ctest.log" | tail -n 1)
if ((unit_status != 0)); then
  grep -vE '^\s*(Start|[0-9]+/[0-9]+ Test .* Passed)' "$work/ctest.log" | tail -n 200
fi

TALORA_BIN="$top/build/talorad" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/integration 2>&1 | tee "$work/pytest.log"
integration_status=${PIPESTATUS[0]}
integration_line=$(grep -E '(passed|failed|error)' "$work/pytest.log" | tail -n 1)

echo "SUMMARY unit: ${unit_line:-no result} | integration: ${integration_line:-no result}"
if ((unit_status != 0 || integration_status != 0)); then
  exit 1
fi
