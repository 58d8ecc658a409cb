#!/bin/sh
# Runs a test program in a umockdev bed (tests/support/usbdevfs_bed.h). The bed's library is
# preloaded ahead of AddressSanitizer's runtime, which must then not insist on coming first.
export ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
exec umockdev-wrapper "$@"
