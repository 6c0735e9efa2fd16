#!/usr/bin/env bash
# Creates the demo shop on a running server: database loja with a sample catalogue, a login
# of its own, and the settings file for it.
#
#   tools/demo-data.sh SOCKET DIR
#
# SOCKET is the server's Unix socket, where root needs no password (tools/test-server.sh
# starts such a server); DIR receives quintrel.txt, readable by its owner only, since it
# holds the login's password in plain text. The file names the server's address as
# tools/test-server.sh chose it: CODBARRAS_SERVER_ADDRESS, else 127.0.0.42.
set -euo pipefail

[[ $# -eq 2 ]] || { echo "usage: $0 SOCKET DIR" >&2; exit 2; }
socket=$1
dir=$2
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')

sql() { mariadb --no-defaults --skip-ssl --socket="$socket" --user=root "$@"; }

{
    cat <<'SQL'
DROP DATABASE IF EXISTS loja;
CREATE DATABASE loja CHARACTER SET utf8mb4;
USE loja;
CREATE TABLE produto (
    Codigo INT NOT NULL,
    Filial INT NOT NULL,
    CodigoBarra VARCHAR(13),
    Descricao VARCHAR(60),
    Preco DECIMAL(10,2),
    PRIMARY KEY (Codigo, Filial)
);
-- Products still waiting for a barcode, in two branches.
INSERT INTO produto VALUES
    (1, 1, '0000000000000', 'Caneta azul', 2.50),
    (2, 1, '0000000000000', 'Caneta preta', 2.50),
    (3, 1, '0000000000000', 'Lápis HB', 1.20),
    (4, 1, '0000000000000', 'Borracha', 0.90),
    (5, 1, '0000000000000', 'Caderno 96 folhas', 14.90),
    (6, 1, '0000000000000', 'Caderno 200 folhas', 24.90),
    (7, 1, '0000000000000', 'Régua 30 cm', 3.40),
    (8, 1, '0000000000000', 'Apontador', 1.80),
    (9, 1, '0000000000000', 'Cola em bastão', 4.60),
    (10, 1, '0000000000000', 'Tesoura escolar', 7.90),
    (11, 1, '0000000000000', 'Marca-texto amarelo', 3.90),
    (12, 1, '0000000000000', 'Grampeador', 21.00),
    (13, 1, '0000000000000', 'Clipes (caixa)', 2.10),
    (14, 1, '0000000000000', 'Envelope A4', 0.80),
    (15, 1, '0000000000000', 'Papel sulfite (resma)', 27.50),
    (16, 1, '0000000000000', 'Pasta com elástico', 5.30),
    (17, 1, '0000000000000', 'Fita adesiva', 3.20),
    (18, 1, '0000000000000', 'Corretivo líquido', 4.10),
    (19, 1, '0000000000000', 'Calculadora de bolso', 19.90),
    (20, 1, '0000000000000', 'Mochila', 89.90),
    (1, 2, '0000000000000', 'Caneta azul', 2.60),
    (2, 2, '0000000000000', 'Caneta preta', 2.60),
    (3, 2, '0000000000000', 'Lápis HB', 1.30),
    (5, 2, '0000000000000', 'Caderno 96 folhas', 15.50),
    (12, 2, '0000000000000', 'Grampeador', 22.00),
    (20, 2, '0000000000000', 'Mochila', 92.00),
    -- Products that already have a barcode keep it.
    (101, 1, '7891234567895', 'Agenda 2027', 32.00),
    (102, 1, '7896543210982', 'Estojo', 12.50),
    (103, 1, '7890000000017', 'Mouse pad', 9.90),
    (104, 2, '7891111111111', 'Pen drive 32 GB', 45.00),
    -- A product without any barcode is not a placeholder and is left alone.
    (105, 1, NULL, 'Brinde', 0.00),
    -- A negative code gives no valid barcode: it keeps the placeholder and is counted.
    (-7, 1, '0000000000000', 'Ajuste de estoque', 0.00);
SQL
    echo "CREATE USER IF NOT EXISTS 'loja'@'%' IDENTIFIED BY '$password';"
    echo "ALTER USER 'loja'@'%' IDENTIFIED BY '$password';"
    echo "GRANT SELECT, UPDATE ON loja.produto TO 'loja'@'%';"
} | sql

mkdir -p "$dir"
umask 077
rm -f "$dir/quintrel.txt"  # a new file, so it takes the umask's mode
printf 'loja\r\n%s\r\nloja\r\n%s\r\n' "${CODBARRAS_SERVER_ADDRESS:-127.0.0.42}" "$password" \
    >"$dir/quintrel.txt"
echo "demo shop ready: database loja, settings in $dir/quintrel.txt"
