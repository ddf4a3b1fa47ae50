// WAV file reader and writer. (stub: being written)
#include "cwav.h"

#include <cstring>

CWav::CWav() : rawData(nullptr), bytesRead(0), numSamples(0), sampleData(nullptr)
{
    std::memset(&header, 0, sizeof header);
}
CWav::~CWav() { delete rawData; }
bool CWav::LoadWav(std::string) { return false; }
void CWav::ConvertData() {}
uint16_t CWav::GetAudioFormat() const { return header.audioFormat; }
int CWav::GetHeaderSize() const { return 44; }
void CWav::DisplayHeader() const {}
void CWav::DisplayData() const {}
bool CWav::WriteWav(std::string) { return false; }
