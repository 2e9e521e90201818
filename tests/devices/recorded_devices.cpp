/*
 * Answers device controls from recordings instead of real hardware. Recording files are parsed
 * into lists of answers, kept per path in devices_, and Open hands out a handle that searches the
 * list of its path for each control sent. A handle refers to that list and to the journal rather
 * than copying them, so used-up answers stay used up when the path is opened again, and the
 * RecordedDevices object has to outlive its handles.
 */
#include "recorded_devices.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velkora::testing {
namespace {

constexpr int kErrorFileNotFound = 2;
constexpr int kErrorInvalidFunction = 1;

// Two digits make one byte, so "0a1B" gives 0x0A, 0x1B; "-" gives no bytes at all.
std::vector<uint8_t> FromHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  if (text == "-") return bytes;
  if (text.size() % 2 != 0) throw std::runtime_error("odd hex text " + text);
  for (size_t i = 0; i < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string WithoutFinalBackslash(std::string path) {
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

std::string CodeText(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

class RecordedDevice final : public platform::DeviceControl {
 public:
  RecordedDevice(std::string path, std::vector<RecordedAnswer>& answers, std::vector<std::string>& journal)
      : path_(std::move(path)), answers_(answers), journal_(journal) {}

  platform::ControlAnswer Send(uint32_t code, std::span<const uint8_t> input, size_t answerSize) override {
    journal_.push_back(path_ + " " + CodeText(code));
    platform::ControlAnswer reply;
    // The whole area is zeroed first, so a recorded answer shorter than the area leaves zeros
    // behind it.
    reply.area.assign(answerSize, 0);
    // The first match in list order wins. A recorded input has only to be the start of the one
    // sent: 01 02 matches 01 02 FF, but not 01 alone.
    const auto match = std::find_if(answers_.begin(), answers_.end(), [&](const RecordedAnswer& answer) {
      return answer.code == code && answer.times != 0 &&
             (!answer.input || (answer.input->size() <= input.size() &&
                                std::equal(answer.input->begin(), answer.input->end(), input.begin())));
    });
    if (match == answers_.end()) {
      reply.error = kErrorInvalidFunction;
      return reply;
    }
    // A count of 2 goes to 1, then 0, and is then passed over by the search; a negative one never
    // runs down.
    if (match->times > 0) --match->times;
    reply.error = match->error;
    reply.returned = std::min(match->answer.size(), answerSize);
    std::copy_n(match->answer.begin(), reply.returned, reply.area.begin());
    return reply;
  }

 private:
  std::string path_;
  std::vector<RecordedAnswer>& answers_;
  std::vector<std::string>& journal_;
};

}  // namespace

std::vector<RecordedAnswer> LoadRecording(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::vector<RecordedAnswer> answers;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string code, input, error, answer;
    if (!(fields >> code >> input >> error >> answer)) throw std::runtime_error("bad line in " + file + ": " + line);
    RecordedAnswer recorded;
    recorded.code = static_cast<uint32_t>(std::stoul(code, nullptr, 16));
    if (input != "-") recorded.input = FromHex(input);
    recorded.error = std::stoi(error);
    recorded.answer = FromHex(answer);
    answers.push_back(std::move(recorded));
  }
  return answers;
}

void RecordedDevices::AddDrive(const std::string& path, const std::string& recording) {
  devices_[path] = LoadRecording(recording);
}

void RecordedDevices::AddVolume(const std::string& volumeName, const std::string& recording,
                                platform::VolumeFacts facts) {
  // The device is filed without the final backslash, the form Open has to be given, while the list
  // and the facts keep the full name.
  devices_[WithoutFinalBackslash(volumeName)] = LoadRecording(recording);
  volumeNames_.push_back(volumeName);
  facts_[volumeName] = std::move(facts);
}

void RecordedDevices::SetAnswer(const std::string& path, const RecordedAnswer& answer) {
  std::vector<RecordedAnswer>& answers = devices_[path];
  // A lasting answer drops those with the same code and an equal input, counted ones too;
  // otherwise they would linger behind it.
  if (answer.times < 0)
    std::erase_if(answers,
                  [&](const RecordedAnswer& old) { return old.code == answer.code && old.input == answer.input; });
  answers.insert(answers.begin(), answer);
}

std::unique_ptr<platform::DeviceControl> RecordedDevices::Open(const std::string& path, platform::DeviceAccess access,
                                                               int* error) {
  opened.push_back(path);
  // Looked up before the device, so a refused path gives its own error even when no device was
  // added there.
  if (const auto refused = refused_.find(path); refused != refused_.end() && access != platform::DeviceAccess::None) {
    *error = refused->second;
    return nullptr;
  }
  const auto device = devices_.find(path);
  if (device == devices_.end()) {
    *error = kErrorFileNotFound;
    return nullptr;
  }
  *error = 0;
  return std::make_unique<RecordedDevice>(path, device->second, journal);
}

std::string RecordingFile(const std::string& name) { return std::string(VELKORA_WINDOWS_DRIVES) + "/" + name; }

}  // namespace velkora::testing
