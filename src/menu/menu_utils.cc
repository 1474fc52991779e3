#include "menu/menu_utils.h"

#include "utils/console.h"
#include "utils/integer_text.h"
#include "utils/process.h"
#include "utils/trim.h"

namespace tarnwick::menu {

ChoiceParse parseChoice(std::string_view line, int64_t min, int64_t max) {
  std::string_view text = utils::TrimSpace(line);
  if (text.empty()) return {ChoiceParse::Kind::kEmpty, 0};
  const auto read = utils::ReadInteger<int64_t>(
      text, {.signs = utils::Signs::kPlusOrMinus, .min = min, .max = max});
  if (!read.ok()) return {};
  return {ChoiceParse::Kind::kValue, read.value};
}

bool isConfirmation(std::string_view line) {
  std::string_view answer = utils::TrimSpace(line);
  return answer == "y" || answer == "Y";
}

// Runs the clear program with our standard output, so its control sequences reach the terminal.
// The result is ignored: if it fails, the old text merely stays.
void clearScreen() {
  utils::ProcessRequest request;
  request.argv = {"clear"};
  request.stdout_mode = utils::StreamMode::kInherit;
  request.stderr_mode = utils::StreamMode::kNull;
  (void)utils::RunProcess(request);
}

void waitEnter(LineReader& reader) {
  utils::Print("按回车键继续...");
  (void)reader.ReadLine();
}

void MenuUtils::ClearScreen() { clearScreen(); }

// Any outcome of the read ends the pause, the end of input included.
void MenuUtils::Pause() {
  utils::Print("\n按回车键继续...");
  (void)reader_->ReadLine();
}

void MenuUtils::DisplayError(std::string_view message) {
  utils::Print("❌ {}\n", message);
  Pause();
}

void MenuUtils::DisplaySuccess(std::string_view message) {
  utils::Print("✅ {}\n", message);
  Pause();
}

// Callers must make max their way out, because a failed or ended read returns it; asking again on
// closed input would never stop. With 1 to 5, "6" and a blank line ask again, while the end of
// input gives 5.
int64_t MenuUtils::GetUserInput(int64_t min, int64_t max) {
  for (;;) {
    LineResult line = reader_->ReadLine();
    if (!line.ok()) {
      utils::Print("❌ 输入读取错误: {}\n",
                   line.kind == LineResult::Kind::kError ? line.error : "EOF");
      return max;
    }
    ChoiceParse choice = parseChoice(line.text, min, max);
    switch (choice.kind) {
      case ChoiceParse::Kind::kValue:
        return choice.value;
      case ChoiceParse::Kind::kEmpty:
        utils::Print("❌ 输入不能为空，请重新选择\n");
        break;
      case ChoiceParse::Kind::kInvalid:
        utils::Print("❌ 输入错误，请输入 {}-{} 之间的数字\n", min, max);
        break;
    }
  }
}

}  // namespace tarnwick::menu
