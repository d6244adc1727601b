export default ['photo'];
