// The translation unit of qt_test_headers, a target that exists to precompile the Qt headers the
// Qt tests share (tests/app/ui/CMakeLists.txt); the tests reuse them.
