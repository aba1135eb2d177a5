# What the completion tests share: COMPREPLY for a command line, and checks
# that it offers or leaves out a word. Sourced after the completion file, with
# COMPLETED (the program) and COMPLETER (its completion function) set.
failed=0
# complete_words WORD...: COMPREPLY for the last word.
complete_words() {
  COMP_WORDS=("$COMPLETED" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  "$COMPLETER"
}
# expect WANTED WORD...: the completions of the last word include WANTED.
expect() {
  local wanted=$1
  shift
  complete_words "$@"
  if ! printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$wanted"; then
    echo "completing '$*' gave: ${COMPREPLY[*]} (wanted $wanted)"
    failed=1
  fi
}
# refuse UNWANTED WORD...: the completions of the last word leave UNWANTED out.
refuse() {
  local unwanted=$1
  shift
  complete_words "$@"
  if printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$unwanted"; then
    echo "completing '$*' offered $unwanted: ${COMPREPLY[*]}"
    failed=1
  fi
}
