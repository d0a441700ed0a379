# Sourced by the package checks: one line per check, "ok: WHAT" or
# "FAILED: WHAT", counted in `passes` and `failures`, and a last line
# "GROUP: N passed, M failed" (summary), GROUP being the sourcing check's
# `check_group`.
failures=0
passes=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then
    echo "ok: $1"
    passes=$((passes + 1))
  else
    echo "FAILED: $1"
    failures=$((failures + 1))
  fi
}

# TEXT has a line that matches each extended regular expression.
has_lines() {  # has_lines TEXT REGEX...
  local text=$1 regex
  shift
  for regex in "$@"; do
    grep -qE -- "$regex" <<<"$text" || return 1
  done
}

summary() {
  echo "$check_group: $passes passed, $failures failed"
}

# When a step that the rest needs fails: that failure, the count so far, and
# the end.
give_up() {  # give_up DESCRIPTION
  echo "FAILED: $1"
  failures=$((failures + 1))
  summary
  exit 1
}
