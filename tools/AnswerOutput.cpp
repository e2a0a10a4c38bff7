/*
 * Turns a helper answer into printed lines. AnswerValues drops the first two comma-separated
 * fields and restores the commas inside each value. PrintForPeople then looks up the command's
 * field labels and, when the count matches, prints aligned "Label:" lines with flags and empty
 * values reworded; otherwise it prints one raw value per line.
 */
#include "AnswerOutput.h"

#include <algorithm>
#include <boost/algorithm/string/replace.hpp>
#include <cstddef>
#include <iomanip>

#include "platform/NamedEnums.h"
#include "service/RequestProtocol.h"

namespace nimbrel::query {

namespace {

using platform::ForegroundAppField;
using platform::SessionDetailField;

struct FieldLabel {
    const char* label;
    const char* whenEmpty;
    bool isFlag;  // "1" and "0" read as yes and no
};

// Session values are empty when the helper could not determine them.
constexpr const char* kUnknown = "(unknown)";

FieldLabel LabelOf(SessionDetailField field) {
    switch (field) {
        case SessionDetailField::Id:
            return {"Session ID", kUnknown, false};
        case SessionDetailField::IsRoot:
            return {"Root session", kUnknown, true};
        case SessionDetailField::HasGUI:
            return {"Graphics access", kUnknown, true};
        case SessionDetailField::OnConsole:
            return {"On console", kUnknown, true};
        case SessionDetailField::Username:
            return {"User name", kUnknown, false};
        case SessionDetailField::UserId:
            return {"User ID", kUnknown, false};
        case SessionDetailField::Count:
            break;
    }
    // Only Count, or a value outside the enum, gets here.
    return {"", "", false};
}

FieldLabel LabelOf(ForegroundAppField field) {
    switch (field) {
        case ForegroundAppField::ProcessName:
            return {"Process name", kUnknown, false};
        case ForegroundAppField::ProcessId:
            return {"Process ID", kUnknown, false};
        case ForegroundAppField::ActiveWindowTitle:
            // The application has no focused window, or one without a title.
            return {"Active window title", "(none)", false};
        case ForegroundAppField::Count:
            break;
    }
    return {"", "", false};
}

// The labels in the order of the answer's fields.
template <typename Field>
std::vector<FieldLabel> LabelsInOrder() {
    std::vector<FieldLabel> labels;
    // The enumerator value is the field's position in the answer, so the enum must list the fields
    // from 0 in answer order, with Count last.
    for (int index = 0; index < static_cast<int>(Field::Count); ++index) {
        labels.push_back(LabelOf(static_cast<Field>(index)));
    }
    return labels;
}

std::vector<FieldLabel> LabelsOf(const std::string& command) {
    if (command == "get-session-details") {
        return LabelsInOrder<SessionDetailField>();
    }
    if (command == "get-fgapp") {
        return LabelsInOrder<ForegroundAppField>();
    }
    // Any other command has no labels, and PrintForPeople prints its values one per line.
    return {};
}

std::string ValueText(const FieldLabel& field, const std::string& value) {
    if (value.empty()) {
        return field.whenEmpty;
    }
    // A flag holding anything other than 1 or 0 is shown as it came.
    if (field.isFlag && (value == "1" || value == "0")) {
        return value == "1" ? "yes" : "no";
    }
    return value;
}

}  // namespace

std::vector<std::string> AnswerValues(const std::string& answer) {
    std::size_t first = answer.find(',');
    // Without two commas there are no values: "v,name" gives none, and "v,name," gives one empty
    // value.
    std::size_t second = first == std::string::npos ? first : answer.find(',', first + 1);
    std::vector<std::string> values;
    if (second == std::string::npos) {
        return values;
    }
    std::size_t start = second + 1;
    for (;;) {
        std::size_t end = answer.find(',', start);
        // When end is npos, the substring runs to the string's end. Example:
        // "1,get-fgapp,Editor,42," gives Editor, 42 and an empty title.
        values.push_back(boost::replace_all_copy(answer.substr(start, end - start),
                                                 service::kDelimiterReplacement, ","));
        if (end == std::string::npos) {
            return values;
        }
        start = end + 1;
    }
}

void PrintValues(std::ostream& out, const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        out << value << "\n";
    }
}

bool PrintForPeople(std::ostream& out, const std::string& command,
                    const std::vector<std::string>& values) {
    const std::vector<FieldLabel> labels = LabelsOf(command);
    if (labels.empty()) {
        PrintValues(out, values);
        return true;
    }
    // A mismatched count would pair labels with the wrong values, so the values go out unlabelled
    // and the caller learns of it from false.
    if (labels.size() != values.size()) {
        PrintValues(out, values);
        return false;
    }
    std::size_t width = 0;
    for (const FieldLabel& field : labels) {
        // Plus one for the colon. Example: the longest foreground label, Active window title, has
        // 19 characters, so width is 20 and each "Label:" is padded to 22.
        width = std::max(width, std::string(field.label).size() + 1);
    }
    for (std::size_t index = 0; index < values.size(); ++index) {
        // std::left stays set on the stream, while setw applies only to the next item, the label.
        out << std::left << std::setw(static_cast<int>(width) + 2)
            << std::string(labels[index].label) + ":" << ValueText(labels[index], values[index])
            << "\n";
    }
    return true;
}

}  // namespace nimbrel::query
