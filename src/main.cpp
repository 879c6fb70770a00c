#include "desktop/entry.hpp"

int main() { kovel::start_app(); }
