/*
 * Records the process arguments, then hands over to start_app, which never returns.
 */
#include "desktop/entry.hpp"
#include "trellis/services.hpp"

int main(int argc, char** argv) {
    trellis::record_process_arguments(argc, argv);
    kovel::start_app();
}
