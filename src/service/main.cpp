#include "service/ServiceEntry.h"

int main(int argc, char** argv) {
    return nimbrel::service::RunService(argc, argv);
}
