#!/usr/bin/env python3
"""Independent numpy forward pass of a llama/qwen2 model folder, in float64.

Usage: reference_forward.py MODEL_DIR TOKEN,TOKEN,...
Prints {"logits": [[...vocab...] for every position]} as JSON on stdout.
"""
import json
import math
import os
import sys

import numpy as np

DTYPES = {"F32": np.float32, "F16": np.float16, "U32": np.uint32}


def read_safetensors(path):
    with open(path, "rb") as f:
        raw = f.read()
    n = int.from_bytes(raw[:8], "little")
    header = json.loads(raw[8:8 + n])
    data = raw[8 + n:]
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        chunk = data[begin:end]
        if entry["dtype"] == "BF16":
            bits = np.frombuffer(chunk, dtype=np.uint16).astype(np.uint32) << 16
            array = bits.view(np.float32)
        else:
            array = np.frombuffer(chunk, dtype=DTYPES[entry["dtype"]])
        tensors[name] = array.reshape(entry["shape"])
    return tensors


def read_weights(folder):
    index = os.path.join(folder, "model.safetensors.index.json")
    files = sorted(f for f in os.listdir(folder) if f.endswith(".safetensors"))
    if os.path.exists(index):
        with open(index) as f:
            files = sorted(set(json.load(f)["weight_map"].values()))
    weights = {}
    for name in files:
        weights.update(read_safetensors(os.path.join(folder, name)))
    return weights


def dense(weights, config, path):
    """The float weight [out, in] of a layer, dequantized when it has scales."""
    w = weights[path + ".weight"]
    if path + ".scales" not in weights:
        return w.astype(np.float64)
    group = config["quantization"]["group_size"]
    shifts = np.arange(8, dtype=np.uint32) * 4
    q = ((w[:, :, None] >> shifts) & 0xF).reshape(w.shape[0], -1).astype(np.float64)
    scales = np.repeat(weights[path + ".scales"].astype(np.float64), group, axis=1)
    biases = np.repeat(weights[path + ".biases"].astype(np.float64), group, axis=1)
    return q * scales + biases


def rms_norm(x, weight, eps):
    return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps) * weight.astype(np.float64)


def inverse_frequencies(config, head_dim):
    inv = 1.0 / (config["rope_theta"] ** (np.arange(0, head_dim, 2, dtype=np.float64) / head_dim))
    scaling = config.get("rope_scaling")
    if scaling and scaling.get("rope_type", scaling.get("type")) == "llama3":
        factor = scaling["factor"]
        low, high = scaling["low_freq_factor"], scaling["high_freq_factor"]
        old = scaling["original_max_position_embeddings"]
        out = []
        for f in inv:
            wavelen = 2 * math.pi / f
            if wavelen < old / high:
                out.append(f)
            elif wavelen > old / low:
                out.append(f / factor)
            else:
                smooth = (old / wavelen - low) / (high - low)
                out.append((1 - smooth) * f / factor + smooth * f)
        inv = np.array(out)
    return inv


def rope(x, inv):
    # x [tokens, heads, head_dim], rotate-half form
    positions = np.arange(x.shape[0], dtype=np.float64)[:, None] * inv[None, :]
    cos = np.cos(positions)[:, None, :]
    sin = np.sin(positions)[:, None, :]
    half = x.shape[-1] // 2
    a, b = x[..., :half], x[..., half:]
    return np.concatenate([a * cos - b * sin, b * cos + a * sin], axis=-1)


def forward(folder, tokens):
    with open(os.path.join(folder, "config.json")) as f:
        config = json.load(f)
    weights = read_weights(folder)
    qwen = config["model_type"] == "qwen2"
    hidden = config["hidden_size"]
    heads = config["num_attention_heads"]
    kv_heads = config["num_key_value_heads"]
    head_dim = config.get("head_dim") or hidden // heads
    eps = config["rms_norm_eps"]
    inv = inverse_frequencies(config, head_dim)
    n = len(tokens)

    embedding = dense(weights, config, "model.embed_tokens")
    h = embedding[tokens]
    mask = np.triu(np.full((n, n), -np.inf), k=1)
    for layer in range(config["num_hidden_layers"]):
        p = f"model.layers.{layer}."
        x = rms_norm(h, weights[p + "input_layernorm.weight"], eps)

        def project(name, bias):
            y = x @ dense(weights, config, p + "self_attn." + name).T
            if bias:
                y = y + weights[p + "self_attn." + name + ".bias"].astype(np.float64)
            return y

        q = project("q_proj", qwen).reshape(n, heads, head_dim)
        k = project("k_proj", qwen).reshape(n, kv_heads, head_dim)
        v = project("v_proj", qwen).reshape(n, kv_heads, head_dim)
        q, k = rope(q, inv), rope(k, inv)
        # The cache keeps keys and values as half floats (saturating at the half range).
        k = np.clip(k, -65504, 65504).astype(np.float16).astype(np.float64)
        v = np.clip(v, -65504, 65504).astype(np.float16).astype(np.float64)
        repeat = heads // kv_heads
        k = np.repeat(k, repeat, axis=1)
        v = np.repeat(v, repeat, axis=1)
        scores = np.einsum("thd,shd->hts", q, k) / math.sqrt(head_dim) + mask
        scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
        scores /= scores.sum(axis=-1, keepdims=True)
        attn = np.einsum("hts,shd->thd", scores, v).reshape(n, heads * head_dim)
        h = h + attn @ dense(weights, config, p + "self_attn.o_proj").T

        x = rms_norm(h, weights[p + "post_attention_layernorm.weight"], eps)
        gate = x @ dense(weights, config, p + "mlp.gate_proj").T
        up = x @ dense(weights, config, p + "mlp.up_proj").T
        h = h + (gate / (1 + np.exp(-gate)) * up) @ dense(weights, config, p + "mlp.down_proj").T

    x = rms_norm(h, weights["model.norm.weight"], eps)
    tied = config.get("tie_word_embeddings", True)
    head = embedding if tied else dense(weights, config, "lm_head")
    return x @ head.T


def main():
    folder, token_text = sys.argv[1], sys.argv[2]
    tokens = [int(t) for t in token_text.split(",")]
    logits = forward(folder, tokens)
    json.dump({"logits": logits.tolist()}, sys.stdout)


if __name__ == "__main__":
    main()
