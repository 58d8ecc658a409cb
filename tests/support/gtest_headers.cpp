// The translation unit of gtest_headers, a target that exists to precompile the headers the
// GoogleTest suites share (tests/support/CMakeLists.txt); the tests reuse them.
