export default ['tone'];
