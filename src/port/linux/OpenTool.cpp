/*
 * Opens a path by having ChooseOpenCommand pick the command and starting it detached; when there
 * is no command, it returns the chooser's error number.
 */
#include "port/OpenTool.h"

#include "DetachedStart.h"
#include "OpenCommand.h"

int NBRunOpenTool(const char* path) {
    nimbrel::port::OpenCommandChoice choice = nimbrel::port::ChooseOpenCommand(path);
    if (!choice.command) {
        return choice.error;
    }
    return nimbrel::port::StartDetached(*choice.command);
}
