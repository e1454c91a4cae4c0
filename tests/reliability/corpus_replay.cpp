// corpus_replay.cpp - runs every file of a corpus directory through one fuzz
// target's entry point in the ordinary test build, so that the seeds and
// every input that once broke something stay regression cases. The target
// aborts on a broken property, which fails the test.
#include <gtest/gtest.h>

#include <ctype.h>
#include <dirent.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

std::vector<std::string> corpus_files()
{
    std::vector<std::string> files;
    DIR *dir = opendir(REPLAY_CORPUS_DIR);

    if (dir == nullptr)
        return files;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.')
            files.push_back(e->d_name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<unsigned char> read_file(const std::string &path)
{
    std::vector<unsigned char> data;
    FILE *f = fopen(path.c_str(), "rbe");
    int c;

    if (f == nullptr)
        return data;
    while ((c = fgetc(f)) != EOF)
        data.push_back((unsigned char)c);
    fclose(f);
    return data;
}

std::string test_name(const ::testing::TestParamInfo<std::string> &info)
{
    std::string name = info.param;

    for (char &c : name) {
        if (!isalnum((unsigned char)c))
            c = '_';
    }
    return name;
}

class CorpusReplay : public ::testing::TestWithParam<std::string> {};

TEST(CorpusReplayDir, HoldsSeeds)
{
    EXPECT_FALSE(corpus_files().empty()) << "no corpus in " REPLAY_CORPUS_DIR;
}

TEST_P(CorpusReplay, RunsClean)
{
    std::vector<unsigned char> data = read_file(std::string(REPLAY_CORPUS_DIR) + "/" + GetParam());
    const uint8_t *bytes = data.empty() ? nullptr : data.data();

    // Twice: a target must also take an input after the same input.
    EXPECT_EQ(0, LLVMFuzzerTestOneInput(bytes, data.size()));
    EXPECT_EQ(0, LLVMFuzzerTestOneInput(bytes, data.size()));
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusReplay, ::testing::ValuesIn(corpus_files()), test_name);

} // namespace
