// The output texts (four, five with --vcf) and writing them all-or-nothing.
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

// Renders a data set as tab-separated tables, tree lists and VCF, and puts the files on disk by
// way of temporary names. The text functions build their whole content in memory, so writeFiles
// holds each text before it opens a file. It refuses paths that are directories, writes each text
// under a .part name and starts renaming only when all of them are written. Rates pass through
// number, which keeps six significant digits: 0.123456789 is written as 0.123457.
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

// One line per mutation without a heading: four columns for the site, then total and mutant reads
// for each sample in turn. Both vectors need the same length, as the loop runs over total and
// indexes mutant with it.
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

// The last column is a Graphviz node statement. Name and colour are pasted in without escaping, so
// they must hold no quotes or tabs.
std::string descriptionText(const Dataset& data) {
    std::string text;
    for (const auto& sample : data.samples)
        text += sample.name + '\t' + std::to_string(sample.cells) + '\t' + sample.kind + '\t' +
                std::to_string(sample.wbc) + '\t' + sample.name + " [shape=box,style=filled,label=\"" + sample.name +
                "\",fillcolor=" + sample.colour + ",image=\"\"]\n";
    return text;
}

std::string treesText(const Dataset& data) { return chainText(data.trees); }

// Numbering starts at 0 in each file, so the lines of different chains share their numbers.
std::string chainText(const std::vector<TreeSample>& chain) {
    std::string text;
    for (std::size_t t = 0; t < chain.size(); ++t) {
        const TreeSample& tree = chain[t];
        text += std::to_string(t) + '\t' + number(tree.error) + '\t' + number(tree.dropout) + '\t' +
                number(tree.omega) + '\t' + joined(tree.parent) + '\n';
    }
    return text;
}

// The node in a mutation line uses the numbering of the tree line, whose entry k, from 0, is the
// parent of node k. The root has no entry: 3 cells give 4 numbers.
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

std::string vcfText(const Dataset& data) {
    std::string text =
        "##fileformat=VCFv4.2\n"
        "##source=quellix-simulate seed " +
        std::to_string(data.settings.seed) + "\n";
    // Contigs in the order the mutations first use them, which is genome order.
    std::vector<std::string> contigs;
    // Comparing with the last contig alone is enough only while mutations of one chromosome stand
    // together; the order chr1, chr2, chr1 would declare chr1 twice.
    for (const auto& mutation : data.mutations)
        if (contigs.empty() || contigs.back() != mutation.chromosome) contigs.push_back(mutation.chromosome);
    for (const auto& contig : contigs) {
        text += "##contig=<ID=" + contig;
        const long length = chromosomeLength(contig);
        // A length of 0 means the name is unknown, and the contig line then goes without one.
        if (length > 0) text += ",length=" + std::to_string(length);
        text += ">\n";
    }
    text +=
        "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Reads of the reference and of the mutant allele\">\n"
        "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Total reads\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (const auto& sample : data.samples) text += '\t' + sample.name;
    text += '\n';
    for (const auto& mutation : data.mutations) {
        text += mutation.chromosome + '\t' + std::to_string(mutation.position) + "\t.\t" + mutation.ref + '\t' +
                mutation.alt + "\t.\tPASS\t.\tAD:DP";
        // The table holds totals, while AD wants reference reads first: total 30 with 7 mutant
        // reads becomes "23,7:30". The columns line up with the heading only if the counts follow
        // the order of data.samples.
        for (std::size_t s = 0; s < mutation.total.size(); ++s)
            text += '\t' + std::to_string(mutation.total[s] - mutation.mutant[s]) + ',' +
                    std::to_string(mutation.mutant[s]) + ':' + std::to_string(mutation.total[s]);
        text += '\n';
    }
    return text;
}

std::string vcfPath(const std::string& prefix) { return prefix + "_reads.vcf"; }

std::string chainPath(const std::string& prefix, int chain) {
    return prefix + "_chain" + std::to_string(chain) + ".txt";
}

// The order has to match the list of texts in writeFiles, which pairs the two by index.
std::vector<std::string> outputPaths(const std::string& prefix) {
    return {prefix + "_counts.tsv", prefix + "_description.tsv", prefix + "_trees.txt", prefix + "_truth.txt"};
}

void writeFiles(const Dataset& data, const std::string& prefix) {
    std::vector<std::string> paths = outputPaths(prefix);
    std::vector<std::string> texts = {countsText(data), descriptionText(data), treesText(data), truthText(data)};
    if (data.settings.vcf) {
        paths.push_back(vcfPath(prefix));
        texts.push_back(vcfText(data));
    }
    // Chains count from 0 in memory and from 1 in file names, so chains[0] goes to
    // PREFIX_chain1.txt.
    for (std::size_t c = 0; c < data.chains.size(); ++c) {
        paths.push_back(chainPath(prefix, static_cast<int>(c) + 1));
        texts.push_back(chainText(data.chains[c]));
    }

    // A directory in the way would only show at the rename, after some
    // files had been replaced; refuse it first.
    for (const auto& path : paths) {
        std::error_code ec;
        // With the error code a path that does not exist yet simply gives false instead of an
        // exception.
        if (std::filesystem::is_directory(path, ec))
            throw std::runtime_error("cannot write " + path + ": it is a directory");
    }

    std::vector<std::string> temporaries;
    // Captures by reference, so it sees the names added later. Failed removals are ignored, which
    // covers files already renamed away.
    auto dropTemporaries = [&temporaries]() {
        for (const auto& temporary : temporaries) std::remove(temporary.c_str());
    };
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The temporary lies in the same directory as its target, which keeps the rename within
        // one directory.
        const std::string temporary = paths[i] + ".part";
        errno = 0;
        // Binary mode keeps newlines from being translated on Windows, so the bytes stay the same.
        std::FILE* file = std::fopen(temporary.c_str(), "wb");
        if (!file) {
            // Saved first, because the removals in dropTemporaries can overwrite errno.
            const int err = errno;
            dropTemporaries();
            throw std::runtime_error("cannot write " + paths[i] + ": " + reason(err));
        }
        // Recorded before writing, so that a half-written file is removed as well.
        temporaries.push_back(temporary);
        const std::string& text = texts[i];
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        const int writeErr = errno;
        // Closing flushes the buffer, so a full disk may show only here; the file is closed even
        // when the write has failed.
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            // Reports the step that failed first: the errno saved after fwrite, or else the one
            // fclose left. Zero means no cause was given.
            const int err = written ? errno : writeErr;
            dropTemporaries();
            throw std::runtime_error("cannot write " + paths[i] + ": " +
                                     (err ? reason(err) : std::string("write failed")));
        }
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::error_code ec;
        // An existing file of that name is replaced. Each path added exactly one temporary, so the
        // indices agree.
        std::filesystem::rename(temporaries[i], paths[i], ec);
        if (ec) {
            dropTemporaries();
            throw std::runtime_error("cannot write " + paths[i] + ": " + ec.message());
        }
    }
}

}  // namespace sim
}  // namespace quellix
