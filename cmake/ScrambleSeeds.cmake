# The seeds of the two scrambled table variants are constants of the archive
# format. They live here, once, and can be overridden at configure time for
# archives made with other constants.
set(QUARVEL_SCRAMBLED_A_PERMUTATION_SEED "0x3D4F9B21" CACHE STRING "ScrambledA permutation seed")
set(QUARVEL_SCRAMBLED_A_SWAP_COUNT       "2048"       CACHE STRING "ScrambledA swap count")
set(QUARVEL_SCRAMBLED_A_KEYSTREAM_SEED   "0xA7C35E08" CACHE STRING "ScrambledA key-stream seed")
set(QUARVEL_SCRAMBLED_B_PERMUTATION_SEED "0x5B17E2C9" CACHE STRING "ScrambledB permutation seed")
set(QUARVEL_SCRAMBLED_B_SWAP_COUNT       "1024"       CACHE STRING "ScrambledB swap count")
set(QUARVEL_SCRAMBLED_B_KEYSTREAM_SEED   "0x0E6D48F3" CACHE STRING "ScrambledB key-stream seed")
configure_file(${PROJECT_SOURCE_DIR}/archive/scramble_seeds.h.in
               ${PROJECT_BINARY_DIR}/generated/archive/scramble_seeds.h @ONLY)
