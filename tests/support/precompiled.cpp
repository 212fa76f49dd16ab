// The source of the targets that only precompile the test programs' headers
// (tests/CMakeLists.txt): the header is all they build.
