#!/usr/bin/env bash
# The closure benchmark's variants against their Python twins: two captured
# values, each closure called twice, and closures held in a block and
# called later (see ../count_variants.sh).
exec bash "$(dirname "$0")/../count_variants.sh" closures two_values called_twice held
