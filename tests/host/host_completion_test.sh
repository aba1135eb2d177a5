# The bash completion for quarvel-host: verbs, options and entry names of the
# sample, asked of the built program. Run as
#   bash host_completion_test.sh COMPLETION_FILE HOST_FOLDER PLUGIN SAMPLE
shopt -s extglob
. "$1"
PATH=$2:$PATH
failed=0
# expect WANTED WORD...: the completions of the last word include WANTED.
expect() {
  local wanted=$1
  shift
  COMP_WORDS=(quarvel-host "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _quarvel_host
  if ! printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$wanted"; then
    echo "completing '$*' gave: ${COMPREPLY[*]} (wanted $wanted)"
    failed=1
  fi
}
expect extract ex
expect --last-wins --last
expect --keep-old-files --keep
expect textures/stone.dds --plugin "$3" extract "$4" textures/
expect readme.txt --plugin "$3" cat -- "$4" read
[ "$failed" = 0 ] && echo "completion: passed"
exit $failed
