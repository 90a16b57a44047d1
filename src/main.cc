// The backend executable: everything lives in the libraries; see api/main_entry.h.
#include "api/main_entry.h"

int main(int argc, char** argv) { return th::api::main_entry(argc, argv); }
