# The start of the runs' tests that take the arguments
#   <asm2_run> <fw_run> <stop shim> <samples folder> [<part>]
# sourced first with them: strict shell options, the C locale, the
# arguments by name (ASM, FW, SHIM, SAMPLES, PART) and the temporary
# folder and checks of tests/common/script_setup.sh.
set -uo pipefail
export LC_ALL=C
ASM="$1"
FW="$2"
SHIM="$3"
SAMPLES="$4"
PART="${5-}"
source "$(dirname "${BASH_SOURCE[0]}")/../common/script_setup.sh"
