# The bash completion for quarvel-mount: its options, mount options after -o,
# an archive first and a folder second. Run as
#   bash mount_completion_test.sh COMPLETION_FILE SCRATCH_FOLDER
shopt -s extglob
. "$1"
scratch=$(mktemp -d "$2/completion.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/mnt" && : >"$scratch/game.db" && : >"$scratch/notes.txt" && : >"$scratch/-x.db"
cd "$scratch" || exit 1
COMPLETED=quarvel-mount COMPLETER=_quarvel_mount
. "$(dirname "$0")/../support/completion_checks.sh"
expect --cache-size= --cache
expect --version --ver
expect nonempty -o non
expect allow_other,nonempty -o allow_other,non
expect 64M --cache-size ""
expect game.db ga
refuse notes.txt no
expect mnt game.db m
expect mnt -f --cache-size 64M game.db m
refuse game.db game.db ga
refuse mnt game.db mnt ""
expect -x.db -- -x
[ "$failed" = 0 ] && echo "completion: passed"
exit $failed
