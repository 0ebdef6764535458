// The four output texts and writing them all-or-nothing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "sim/sim.h"

namespace quellix {
namespace sim {

namespace {

std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

std::string joined(const std::vector<int>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ' ';
        text += std::to_string(values[i]);
    }
    return text;
}

std::string reason(int err) { return std::strerror(err); }

}  // namespace

std::string countsText(const Dataset& data) {
    std::string text;
    for (const auto& mutation : data.mutations) {
        text +=
            mutation.chromosome + '\t' + std::to_string(mutation.position) + '\t' + mutation.ref + '\t' + mutation.alt;
        for (std::size_t s = 0; s < mutation.total.size(); ++s)
            text += '\t' + std::to_string(mutation.total[s]) + '\t' + std::to_string(mutation.mutant[s]);
        text += '\n';
    }
    return text;
}

std::string descriptionText(const Dataset& data) {
    std::string text;
    for (const auto& sample : data.samples)
        text += sample.name + '\t' + std::to_string(sample.cells) + '\t' + sample.kind + '\t' +
                std::to_string(sample.wbc) + '\t' + sample.name + " [shape=box,style=filled,label=\"" + sample.name +
                "\",fillcolor=" + sample.colour + ",image=\"\"]\n";
    return text;
}

std::string treesText(const Dataset& data) {
    std::string text;
    for (std::size_t t = 0; t < data.trees.size(); ++t) {
        const TreeSample& tree = data.trees[t];
        text += std::to_string(t) + '\t' + number(tree.error) + '\t' + number(tree.dropout) + '\t' +
                number(tree.omega) + '\t' + joined(tree.parent) + '\n';
    }
    return text;
}

std::string truthText(const Dataset& data) {
    const Settings& s = data.settings;
    std::string text = "# quellix-simulate truth, seed " + std::to_string(s.seed) + "\n";
    text += "cells\t" + std::to_string(data.cellCount) + '\n';
    text += "error\t" + number(s.error) + '\n';
    text += "dropout\t" + number(s.dropout) + '\n';
    text += "omega\t" + number(s.omega) + '\n';
    text += "tree\t" + joined(data.parent) + '\n';
    for (const auto& mutation : data.mutations)
        text += "mutation\t" + mutation.chromosome + '\t' + std::to_string(mutation.position) + '\t' +
                std::to_string(mutation.node) + '\n';
    return text;
}

std::vector<std::string> outputPaths(const std::string& prefix) {
    return {prefix + "_counts.tsv", prefix + "_description.tsv", prefix + "_trees.txt", prefix + "_truth.txt"};
}

void writeFiles(const Dataset& data, const std::string& prefix) {
    const std::vector<std::string> paths = outputPaths(prefix);
    const std::string texts[] = {countsText(data), descriptionText(data), treesText(data), truthText(data)};

    // A directory in the way would only show at the rename, after some
    // files had been replaced; refuse it first.
    for (const auto& path : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            throw std::runtime_error("cannot write " + path + ": it is a directory");
    }

    std::vector<std::string> temporaries;
    auto dropTemporaries = [&temporaries]() {
        for (const auto& temporary : temporaries) std::remove(temporary.c_str());
    };
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string temporary = paths[i] + ".part";
        errno = 0;
        std::FILE* file = std::fopen(temporary.c_str(), "wb");
        if (!file) {
            const int err = errno;
            dropTemporaries();
            throw std::runtime_error("cannot write " + paths[i] + ": " + reason(err));
        }
        temporaries.push_back(temporary);
        const std::string& text = texts[i];
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        const int writeErr = errno;
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            const int err = written ? errno : writeErr;
            dropTemporaries();
            throw std::runtime_error("cannot write " + paths[i] + ": " +
                                     (err ? reason(err) : std::string("write failed")));
        }
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::error_code ec;
        std::filesystem::rename(temporaries[i], paths[i], ec);
        if (ec) {
            dropTemporaries();
            throw std::runtime_error("cannot write " + paths[i] + ": " + ec.message());
        }
    }
}

}  // namespace sim
}  // namespace quellix
