# The bash completion for quarvel-host: verbs, each verb's options and no
# other verb's, and entry names of the sample, asked of the built program. Run as
#   bash host_completion_test.sh COMPLETION_FILE HOST_FOLDER PLUGIN SAMPLE
shopt -s extglob
. "$1"
PATH=$2:$PATH
COMPLETED=quarvel-host COMPLETER=_quarvel_host
. "$(dirname "$0")/../support/completion_checks.sh"
expect extract ex
expect --last-wins --last
expect --keep-old-files --keep
# After a verb, its own options and the common ones only.
expect --keep-old-files extract --
expect --quiet extract "$4" --
refuse --json extract --
refuse --names extract "$4" -
refuse --keep-old-files list --
expect --json list --
refuse --jobs cat --
expect --jobs test -
refuse --directory test -
refuse --directory --jobs=2 test -
expect textures/stone.dds --plugin "$3" extract "$4" textures/
expect readme.txt --plugin "$3" cat -- "$4" read
[ "$failed" = 0 ] && echo "completion: passed"
exit $failed
