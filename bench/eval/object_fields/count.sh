#!/usr/bin/env bash
# The object-field benchmark's variants against their Python twins: stores
# the one-operator store step does not take (three operators, a function's
# result), a method storing through words bound to its object, and fields
# of many objects of one layout (see ../count_variants.sh).
exec bash "$(dirname "$0")/../count_variants.sh" object_fields two_operators call_in_value method many_objects
