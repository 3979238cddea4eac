#include "app/startup.hpp"

int main(int argc, char** argv) { return vantorel::run(argc, argv); }
